// The start view: start a desk and become its head, reopen a desk this app heads, bring one
// over from a head key backup, or join one by pasting its invite link. Every way out of it is
// a fragment change, after which the page reloads into the console or the trader screen.

import { ids } from '../ids.js';
import { deskList, startModel } from '../models/start.js';
import { BAD_BACKUP, deskKeys, newCode, newHeadKey, parseInvite, pastedInvite, readBackup, sealEvent } from '../../kasa.js';
import { LIMITS, cleanText, stampHead } from '../../live.js';
import { BOARD, ESCALATION } from '../../signal.js';
import { putHead, readHeads } from '../../store.js';
import { LAST_RELAY, lastRelay, linkRelay, parseRelay, relayRefused, relaySite, takePendingStart } from '../../desk-relay.js';
import { allowRelay, relayAnswers, startAfterReload } from './relay-start.js';
import { messageOf } from '../../util.js';
import { byId, line, make, show, wire } from './dom.js';
import { setTitle, showView } from './frame.js';
import { PAGE_TITLE } from '../models/frame.js';
import { showJoined } from './joined-list.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/start.js').StartState} StartState
 * @typedef {import('../models/start.js').StartModel} StartModel
 * @typedef {string|{ relay: string }|null} StartOutcome a sentence for the card, one for the
 *          relay field, or none
 */

/** A backup is a few hundred bytes; anything this big is not one and is not read. */
export const BACKUP_MAX_BYTES = 1024 * 1024;

export const HEAD_NOT_STORED =
  'This app could not store the head key, so the desk was not started. Free some space on this computer and try again.';
export const BACKUP_NOT_STORED =
  'This app could not store the head key from the backup. Free some space on this computer and try again.';

/**
 * @param {Document|null} doc
 * @param {StartModel} model
 */
export function drawStart(doc, model) {
  const list = byId(doc, ids.deskList);
  if (doc && list) {
    list.replaceChildren(
      ...model.desks.map((d) => make(doc, 'li', {}, [make(doc, 'a', { href: d.href, text: d.label })])),
    );
  }
  show(byId(doc, ids.myDesks), !model.desksHidden);
  line(byId(doc, ids.setupError), model.error);
  line(byId(doc, ids.joinError), model.joinError);
  line(byId(doc, ids.setupRelayError), model.relayError);
  const field = byId(doc, ids.joinLink);
  if (field) field.setAttribute('placeholder', model.invitePlaceholder);
  const button = /** @type {HTMLButtonElement|null} */ (doc?.querySelector(`#${ids.setupForm} button[type=submit]`) ?? null);
  if (button) button.disabled = model.busy;
}

/**
 * Starts a desk on a relay: the relay checked and approved, a new desk code and head key, one
 * read of the new channel to see that the relay answers, the head entry stored, the first board
 * posted. Null when it went to the new console (or the name was empty, or the page reloads to
 * reach a newly approved relay); otherwise the sentence for the start card's error line, or for
 * the relay field. Nothing is stored before the relay answered; a refused post keeps the entry,
 * so the desk is listed.
 * @param {Controller} ctx
 * @param {unknown} rawName
 * @param {unknown} [rawRelay] the relay field's text; the build's relay when absent
 * @param {boolean} [reloaded] the start already reloaded for its relay once
 * @returns {Promise<StartOutcome>}
 */
export async function startDesk(ctx, rawName, rawRelay = ctx.homeRelay, reloaded = false) {
  const name = cleanText(rawName, LIMITS.name);
  if (!name) return null;
  let relay;
  try {
    relay = parseRelay(rawRelay);
  } catch (e) {
    return { relay: messageOf(e) };
  }
  const approval = await allowRelay(ctx, relay);
  if (approval === 'refused') return { relay: relayRefused(relay) };
  if (approval === 'added' && !reloaded) {
    return startAfterReload(ctx, name, relay) ? null : HEAD_NOT_STORED;
  }
  try {
    const code = newCode();
    const head = await newHeadKey();
    const keys = await deskKeys(code);
    const silent = await relayAnswers(ctx, relay, keys.channel);
    if (silent) return { relay: silent };
    const entry = { code, publicKey: head.publicKey, privateJwk: head.privateJwk, name, created: ctx.world.now(), relay };
    if (!putHead(ctx.store, keys.channel, entry)) return HEAD_NOT_STORED;
    ctx.store.put(LAST_RELAY, relay);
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
 * Joins by a pasted invite link or a bare invite. A link names its desk's relay, which the host
 * must approve; a bare invite joins on the build's relay. Null when it went to the trader
 * screen, otherwise the sentence to show.
 * @param {Controller} ctx
 * @param {unknown} text
 * @returns {Promise<string|null>}
 */
export async function joinDesk(ctx, text) {
  const invite = pastedInvite(text);
  let relay;
  try {
    parseInvite(invite);
    relay = linkRelay(text);
  } catch (e) {
    return messageOf(e);
  }
  if (relay === null) {
    ctx.go('join=' + invite);
    return null;
  }
  if ((await allowRelay(ctx, relay)) === 'refused') return relayRefused(relay);
  ctx.go('join=' + invite + '&relay=' + encodeURIComponent(relay));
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
  const { channel, code, publicKey, privateJwk, name, relay } = backup;
  // a backup made before desks carried a relay opens on the build's
  const entry = { code, publicKey, privateJwk, name, created: ctx.world.now(), ...(relay ? { relay } : {}) };
  if (relay && (await allowRelay(ctx, relay)) === 'refused') return relayRefused(relay);
  if (!putHead(ctx.store, channel, entry)) {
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
  const state = { error: initial.error ?? null, joinError: initial.joinError ?? null, relayError: null, busy: false };
  const site = relaySite(lastRelay(ctx.store, ctx.homeRelay));
  const draw = () => drawStart(doc, startModel(readHeads(ctx.store), state, site));
  showView(doc, ids.startView);
  setTitle(doc, PAGE_TITLE);
  draw();
  const nameField = /** @type {HTMLInputElement|null} */ (byId(doc, ids.setupName));
  const relayField = /** @type {HTMLInputElement|null} */ (byId(doc, ids.setupRelay));
  if (relayField) relayField.value = lastRelay(ctx.store, ctx.homeRelay);
  showJoined(ctx);

  /** @param {string} name @param {string} relay @param {boolean} reloaded */
  const run = async (name, relay, reloaded) => {
    state.busy = true;
    state.error = null;
    state.relayError = null;
    draw();
    const outcome = await startDesk(ctx, name, relay, reloaded);
    state.busy = false;
    state.error = typeof outcome === 'string' ? outcome : null;
    state.relayError = outcome !== null && typeof outcome === 'object' ? outcome.relay : null;
    draw();
  };
  wire(byId(doc, ids.setupForm), 'submit', async (ev) => {
    ev.preventDefault();
    if (state.busy) return;
    await run(nameField ? nameField.value : '', relayField ? relayField.value : ctx.homeRelay, false);
  });
  wire(relayField, 'input', () => {
    state.relayError = null;
    draw();
  });
  // a start that reloaded to reach the relay just approved goes on by itself
  const pending = takePendingStart(ctx.store, ctx.world.now());
  if (pending) {
    if (nameField) nameField.value = pending.name;
    if (relayField) relayField.value = pending.relay;
    run(pending.name, pending.relay, true);
  }
  wire(byId(doc, ids.joinForm), 'submit', async (ev) => {
    ev.preventDefault();
    const input = /** @type {HTMLInputElement|null} */ (byId(doc, ids.joinLink));
    state.joinError = await joinDesk(ctx, input ? input.value : '');
    draw();
  });
  wire(byId(doc, ids.openBackup), 'change', async () => {
    const input = /** @type {HTMLInputElement|null} */ (byId(doc, ids.openBackup));
    const file = input?.files?.[0];
    if (!input || !file) return;
    state.error = await openBackup(ctx, file);
    // the same file picked again must be read again
    input.value = '';
    draw();
  });
}
