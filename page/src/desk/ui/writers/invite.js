// The invite panel on the head console: the invite link to copy and the head key backup to
// download, both built from the head entry this app has stored for the desk.

import { ids } from '../ids.js';
import { keyCheckText, inviteModel } from '../models/invite.js';
import { backupName, backupText, fingerprint, inviteLink } from '../../kasa.js';
import { headEntry, readHeads } from '../../store.js';
import { deskRelay, relaySite } from '../../desk-relay.js';
import { byId, line, setText, show, wire } from './dom.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/invite.js').InviteModel} InviteModel
 */

/** How long "Copied" shows on a copy button. */
export const COPIED_MS = 1500;

/**
 * Copies a text: the clipboard when it takes it, else the field's text selected and the
 * page's copy command. The button reads "Copied" for a moment only when one of them worked;
 * otherwise the text stays selected for the person to copy.
 * @param {Controller} ctx
 * @param {HTMLInputElement|null} field
 * @param {HTMLElement|null} button
 * @param {string} text
 * @returns {Promise<boolean>}
 */
export async function copyText(ctx, field, button, text) {
  const { world } = ctx;
  let ok = false;
  try {
    if (!world.clipboard) throw new Error('no clipboard');
    await world.clipboard.writeText(text);
    ok = true;
  } catch {
    if (field) {
      field.focus();
      field.select();
    }
    try {
      ok = !!world.document && world.document.execCommand('copy');
    } catch {
      ok = false;
    }
  }
  if (ok && button) {
    const label = button.dataset.label || button.textContent || '';
    button.dataset.label = label;
    setText(button, 'Copied');
    world.setTimeout(() => setText(button, label), COPIED_MS);
  }
  return ok;
}

/**
 * Fills the panel for the desk on `channel` and wires its buttons and the console's
 * "Invite traders". What it offers is read from the store at each use, so after a move it is
 * the new code's.
 * @param {Controller} ctx
 * @param {string} channel the channel the console opened on
 */
export function wireInvite(ctx, channel) {
  const doc = ctx.world.document;
  const model = () => {
    const entry = headEntry(readHeads(ctx.store), ctx.S.channel || channel);
    // the link names the desk's own relay, so it works on any computer that can reach it
    return inviteModel(entry, relaySite(deskRelay(entry, ctx.homeRelay)));
  };
  const field = /** @type {HTMLInputElement|null} */ (byId(doc, ids.inviteLink));
  const fill = () => {
    const m = model();
    if (field && m && field.value !== m.link) field.value = m.link;
  };
  fill();
  const entry = headEntry(readHeads(ctx.store), ctx.S.channel || channel);
  fingerprint(entry?.publicKey).then(
    (print) => line(byId(doc, ids.inviteFingerprint), keyCheckText(print)),
    () => {},
  );

  wire(byId(doc, ids.openInvite), 'click', () => {
    fill();
    show(byId(doc, ids.invite), true);
    // Selected only when the person asks (focus on the field, or Copy link): a selection puts
    // the desk code in the X primary selection, where any window can read it.
    byId(doc, ids.copyInvite)?.focus();
  });
  wire(field, 'focus', () => field?.select());
  wire(byId(doc, ids.closeInvite), 'click', () => show(byId(doc, ids.invite), false));
  wire(byId(doc, ids.copyInvite), 'click', () => {
    fill();
    const m = model();
    if (m) copyText(ctx, field, byId(doc, ids.copyInvite), m.link);
  });
  wire(byId(doc, ids.downloadKey), 'click', () => {
    const m = model();
    if (m) ctx.download(m.backupText, m.backupName, 'application/json');
  });
  return { fill };
}
