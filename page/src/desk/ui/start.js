// The start view: start a desk and become its head, reopen a desk this app heads, bring one
// over from a head key backup, or join one by pasting its invite link. Every way out of it is
// a fragment change, after which the page reloads into the console or the trader screen.

import { BAD_BACKUP, INVITE_PATH, deskKeys, newCode, newHeadKey, parseInvite, pastedInvite,
  readBackup, sealEvent } from '../kasa.js';
import { LIMITS, cleanText, stampHead } from '../live.js';
import { BOARD, ESCALATION } from '../signal.js';
import { putHead, readHeads } from '../store.js';
import { isObject, messageOf } from '../util.js';
import { byId, line, make, show, wire } from './dom.js';
import { PAGE_TITLE, setTitle, showView } from './frame.js';
import { showJoined } from './joined-list.js';

/**
 * @typedef {import('../controller.js').Controller} Controller
 * @typedef {{ error?: string|null, joinError?: string|null, busy?: boolean }} StartState
 * @typedef {{ channel: string, label: string, href: string }} DeskLink
 * @typedef {{ desks: DeskLink[], desksHidden: boolean, error: string, joinError: string,
 *             busy: boolean, invitePlaceholder: string }} StartModel
 */

/** A backup is a few hundred bytes; anything this big is not one and is not read. */
export const BACKUP_MAX_BYTES = 1024 * 1024;

export const HEAD_NOT_STORED =
  'This app could not store the head key, so the desk was not started. Free some space on this computer and try again.';
export const BACKUP_NOT_STORED =
  'This app could not store the head key from the backup. Free some space on this computer and try again.';

/**
 * The desks this app heads, in the map's order, leaving out those that moved to a new key.
 * @param {Record<string, any>} heads
 * @returns {DeskLink[]}
 */
export function deskList(heads) {
  return Object.entries(heads)
    .filter(([, e]) => isObject(e) && (e.movedTo === undefined || e.movedTo === null || e.movedTo === ''))
    .map(([channel, e]) => ({
      channel,
      label: typeof e.name === 'string' && e.name.trim() ? e.name : 'Desk',
      href: '#head=' + channel,
    }));
}

/**
 * What the start view shows.
 * @param {Record<string, any>} heads
 * @param {StartState} state
 * @param {string} site the site origin
 * @returns {StartModel}
 */
export function startModel(heads, state, site) {
  const desks = deskList(heads);
  return {
    desks,
    desksHidden: desks.length === 0,
    error: state.error || '',
    joinError: state.joinError || '',
    busy: state.busy === true,
    invitePlaceholder: site + INVITE_PATH + '…',
  };
}

/**
 * @param {Document|null} doc
 * @param {StartModel} model
 */
export function drawStart(doc, model) {
  const list = byId(doc, 'masa-liste');
  if (doc && list) {
    list.replaceChildren(
      ...model.desks.map((d) => make(doc, 'li', {}, [make(doc, 'a', { href: d.href, text: d.label })])),
    );
  }
  show(byId(doc, 'masalarim'), !model.desksHidden);
  line(byId(doc, 'kur-hata'), model.error);
  line(byId(doc, 'katil-hata'), model.joinError);
  const field = byId(doc, 'katil-baglanti');
  if (field) field.setAttribute('placeholder', model.invitePlaceholder);
  const button = /** @type {HTMLButtonElement|null} */ (doc?.querySelector('#kur button[type=submit]') ?? null);
  if (button) button.disabled = model.busy;
}

/**
 * Starts a desk: a new desk code and head key, the head entry stored, the first board posted.
 * Null when it went to the new console (or the name was empty); otherwise the sentence for the
 * start card's error line. A refused post keeps the entry, so the desk is listed.
 * @param {Controller} ctx
 * @param {unknown} rawName
 * @returns {Promise<string|null>}
 */
export async function startDesk(ctx, rawName) {
  const name = cleanText(rawName, LIMITS.name);
  if (!name) return null;
  try {
    const code = newCode();
    const head = await newHeadKey();
    const keys = await deskKeys(code);
    const entry = { code, publicKey: head.publicKey, privateJwk: head.privateJwk, name, created: ctx.world.now() };
    if (!putHead(ctx.store, keys.channel, entry)) return HEAD_NOT_STORED;
    const board = { t: 'board', name, board: BOARD.map((s) => ({ ...s })), escalation: { ...ESCALATION } };
    // the desk's first head event: number 1 on its channel
    const envelope = await sealEvent(keys, stampHead(board, keys.channel, 1), head.privateJwk, null);
    await ctx.world.relay.post(keys.channel, envelope);
    ctx.go('head=' + keys.channel);
    return null;
  } catch (e) {
    return messageOf(e);
  }
}

/**
 * Joins by a pasted invite link or a bare invite. Null when it went to the trader screen,
 * otherwise the parser's sentence.
 * @param {Controller} ctx
 * @param {unknown} text
 * @returns {string|null}
 */
export function joinDesk(ctx, text) {
  const invite = pastedInvite(text);
  try {
    parseInvite(invite);
  } catch (e) {
    return messageOf(e);
  }
  ctx.go('join=' + invite);
  return null;
}

/**
 * Takes in a head key backup file and opens its console. The entry replaces, whole, any this
 * app had for that channel. Null when it went to the console, otherwise the sentence to show;
 * on any failure nothing stored changes.
 * @param {Controller} ctx
 * @param {{ size: number, text: () => Promise<string> }|null|undefined} file
 * @returns {Promise<string|null>}
 */
export async function openBackup(ctx, file) {
  if (!file || !(file.size <= BACKUP_MAX_BYTES)) return BAD_BACKUP;
  let backup;
  try {
    backup = await readBackup(await file.text());
  } catch {
    return BAD_BACKUP;
  }
  const { channel, code, publicKey, privateJwk, name } = backup;
  if (!putHead(ctx.store, channel, { code, publicKey, privateJwk, name, created: ctx.world.now() })) {
    return BACKUP_NOT_STORED;
  }
  ctx.go('head=' + channel);
  return null;
}

/**
 * Shows the start view and wires its forms.
 * @param {Controller} ctx
 * @param {StartState} [initial] errors to show at once (a console or trader screen that could not open)
 */
export function openStart(ctx, initial = {}) {
  const doc = ctx.world.document;
  /** @type {StartState} */
  const state = { error: initial.error ?? null, joinError: initial.joinError ?? null, busy: false };
  const draw = () => drawStart(doc, startModel(readHeads(ctx.store), state, ctx.world.site));
  showView(doc, 'baslangic');
  setTitle(doc, PAGE_TITLE);
  draw();
  showJoined(ctx);

  wire(byId(doc, 'kur'), 'submit', async (ev) => {
    ev.preventDefault();
    if (state.busy) return;
    const input = /** @type {HTMLInputElement|null} */ (byId(doc, 'kur-ad'));
    state.busy = true;
    state.error = null;
    draw();
    const error = await startDesk(ctx, input ? input.value : '');
    state.busy = false;
    state.error = error;
    draw();
  });
  wire(byId(doc, 'katil'), 'submit', (ev) => {
    ev.preventDefault();
    const input = /** @type {HTMLInputElement|null} */ (byId(doc, 'katil-baglanti'));
    state.joinError = joinDesk(ctx, input ? input.value : '');
    draw();
  });
  wire(byId(doc, 'yedek-ac'), 'change', async () => {
    const input = /** @type {HTMLInputElement|null} */ (byId(doc, 'yedek-ac'));
    const file = input?.files?.[0];
    if (!input || !file) return;
    state.error = await openBackup(ctx, file);
    // the same file picked again must be read again
    input.value = '';
    draw();
  });
}
