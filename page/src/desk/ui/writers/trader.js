// The trader screen (section #trader): the big orb and the signal box, the answers, the limits
// box with the Halvik section, the settings row, and the orb window and tray kept in step
// through the host. What it shows is worked out in inbox.js and what it rings in alerts.js;
// this file holds the page's state for them, writes their results into the page and wires the
// controls.
//
// What a trader function receives is the page controller (`ctx`, see controller.js):
//   ctx.S (page state: S.member is this app's member record, S.live the desk, S.onlineMap the
//   presence map), ctx.world, ctx.store, ctx.send(payload, false) → { q } (signed with the
//   member's own key), ctx.showError(text) on #trader-hata, ctx.tick(), ctx.askName(member)
//   for a change of name, ctx.sound.
// The controller calls `startTrader` once a member record exists, `traderChanged` after every
// desk change and presence refresh, `renamed` when the name form stored a new name for the same
// member, and the page clock calls `traderTick` four times a second.

import { ids } from '../ids.js';
import { fingerprint } from '../../kasa.js';
import { noteKey } from '../../store.js';
import { OFF_DESK } from '../../move.js';
import { relayOrigin } from '../../desk-relay.js';
import { isNumber, isObject, isTraderId, messageOf } from '../../util.js';
import { guardIds } from '../models/answers.js';
import { TEST_TONE, arrivals, signalTag, traderAlerts, traderTick as ringStep } from '../models/alerts.js';
import { byId, make, setText, show, wire } from './dom.js';
import { showView } from './frame.js';
import {
  REJOIN_MS, answerFor, changePlan, focusFor, halvikLink, isOff, joinDue, joinEvent,
  markEvent, movedNoteText, myOpen, notSentText, orbButtonText, topSignal, traderScreen, withPending,
  withoutPending,
} from '../models/inbox.js';
import { wireAutostart } from './autostart.js';
import { withLostLink, working } from '../models/link-lost.js';
import { drawTraderLost } from './link-lost-draw.js';
import { copyText } from './invite.js';
import { followDesk } from './moves.js';
import { drawHint, runActions } from './sound.js';
import { wireTraderKeys } from './trader-keys.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/inbox.js').Answer} Answer
 * @typedef {import('../models/inbox.js').TraderScreen} TraderScreen
 * @typedef {import('../models/inbox.js').TraderView} TraderView
 * @typedef {object} TraderState the screen's memory for one page load, none of it stored
 * @property {import('../models/inbox.js').Pending} pending answers posted and not yet come back
 * @property {import('../models/alerts.js').TraderAlerts} alerts rung items, last rings, title flash
 * @property {import('../models/answers.js').GuardIds} guards the add-on presence ids
 * @property {boolean} started whether the screen has started on a member record
 * @property {string} key the redraw key of what the page shows now
 * @property {boolean} [joinFailed] the latest join could not be posted
 */


/**
 * The screen's memory for this page load.
 * @param {Controller} ctx
 * @returns {TraderState}
 */
export function traderState(ctx) {
  let st = ctx.viewState.trader;
  if (!st) {
    st = { pending: new Map(), alerts: traderAlerts(), guards: guardIds(), started: false, key: '' };
    ctx.viewState.trader = st;
  }
  return st;
}

/**
 * @param {Controller} ctx
 * @param {TraderState} st
 * @returns {TraderView & { sound: boolean }}
 */
function viewOf(ctx, st) {
  return {
    member: /** @type {any} */ (ctx.S.member),
    pending: st.pending,
    online: ctx.S.onlineMap,
    guards: st.guards,
    sound: ctx.sound.on,
  };
}

/** @param {Controller} ctx */
const out = (ctx) => ({ sound: ctx.sound, desktop: ctx.world.desktop, document: ctx.world.document });

// ---------------------------------------------------------------- posting

/**
 * Posts the trader's join while the trader is on the desk and the desk has not moved; a
 * failure shows on the error line.
 * @param {Controller} ctx
 */
export async function announce(ctx) {
  const { S } = ctx;
  if (!joinDue(S.live, /** @type {any} */ (S.member))) return;
  try {
    await ctx.send(joinEvent(/** @type {any} */ (S.member), S.live, ctx.world.now()), false);
  } catch (e) {
    traderState(ctx).joinFailed = true;
    ctx.showError(messageOf(e));
  }
}

/**
 * Posts an answer once and lays it over the desk until its record comes back. A failed post
 * drops the mark and shows "Not sent: …". Either way the screen, orb window and tray show it
 * at once.
 * @param {Controller} ctx
 * @param {string} id
 * @param {Answer} state
 */
export async function postMark(ctx, id, state) {
  const st = traderState(ctx);
  const next = withPending(st.pending, id, state);
  if (!next) return;
  st.pending = next;
  const sent = ctx.send(markEvent(id, state, ctx.S.member.id), false);
  ctx.tick();
  try {
    await sent;
  } catch (e) {
    st.pending = withoutPending(st.pending, id, state);
    ctx.showError(notSentText(e));
    ctx.tick();
  }
}

/**
 * A delivered mark: no message when it fails, the next desk change or presence refresh tries
 * again.
 * @param {Controller} ctx
 * @param {string} id
 */
function postDelivered(ctx, id) {
  const st = traderState(ctx);
  const next = withPending(st.pending, id, 'delivered');
  if (!next) return;
  st.pending = next;
  ctx.send(markEvent(id, 'delivered', ctx.S.member.id), false).catch(() => {
    st.pending = withoutPending(st.pending, id, 'delivered');
  });
}

/**
 * Marks the top signal seen when it has not been seen (a click on the orb, or opening the orb
 * window's card).
 * @param {Controller} ctx
 */
export function focusTop(ctx) {
  const st = traderState(ctx);
  const top = topSignal(ctx.S.live, viewOf(ctx, st), ctx.world.now());
  const state = focusFor(top);
  if (top && state) postMark(ctx, top.item.id, state);
}

/**
 * The answer button (and the orb window's act): seen while the top signal is unseen, then done.
 * @param {Controller} ctx
 */
export function act(ctx) {
  const st = traderState(ctx);
  const top = topSignal(ctx.S.live, viewOf(ctx, st), ctx.world.now());
  const state = answerFor(top);
  if (top && state) postMark(ctx, top.item.id, state);
}

/**
 * Seen or Done picked on a signal meaning's notification: answers the first open item of that
 * meaning, as the orb's card and answer button do.
 * @param {Controller} ctx
 * @param {string} tag
 * @param {string} action 'seen' or 'done'
 */
export function answerFromNotice(ctx, tag, action) {
  const st = traderState(ctx);
  const view = viewOf(ctx, st);
  const item = myOpen(ctx.S.live.desk, view.member.id, view.pending, ctx.world.now())
    .find((i) => signalTag(i.signal) === tag);
  if (!item) return;
  if (action === 'done') postMark(ctx, item.id, 'done');
  else if (action === 'seen' && !isNumber(item.times.seen)) postMark(ctx, item.id, 'seen');
}

// ---------------------------------------------------------------- drawing

/**
 * Writes what the screen shows into the page.
 * @param {Document|null} doc
 * @param {TraderScreen} screen
 */
export function drawTrader(doc, screen) {
  if (!doc) return;
  setText(byId(doc, ids.traderDesk), screen.deskName);

  const orb = byId(doc, ids.orb);
  if (orb) {
    const cls = ['d-orb', 'dl-orb', ...screen.orb.cls].join(' ');
    if (orb.className !== cls) orb.className = cls;
    orb.style.setProperty('--c', screen.orb.colour);
    if (orb.getAttribute('aria-label') !== screen.orb.name) orb.setAttribute('aria-label', screen.orb.name);
  }
  setText(byId(doc, ids.badge), screen.orb.badge);
  setText(byId(doc, ids.orbNumber), screen.orb.number);

  const box = screen.box;
  byId(doc, ids.signal)?.style.setProperty('--c', box.colour);
  setText(byId(doc, ids.signalName), box.title);
  setText(byId(doc, ids.signalSub), box.sub);
  show(byId(doc, ids.signalAction), box.action);
  setText(byId(doc, ids.ack), box.button);

  const limits = screen.limits;
  byId(doc, ids.myLimits)?.classList.toggle('durdu', limits.stopped);
  const list = byId(doc, ids.myLimitsList);
  if (list && list.dataset.lines !== JSON.stringify(limits.lines)) {
    list.dataset.lines = JSON.stringify(limits.lines);
    list.replaceChildren(...limits.lines.map((t) => make(doc, 'li', { text: t })));
  }
  setText(byId(doc, ids.myLimitsNote), limits.note);

  const guard = byId(doc, ids.guardConnect);
  const on = String(screen.halvik.on);
  if (guard && guard.dataset.on !== on) guard.dataset.on = on;
  setText(byId(doc, ids.guardState), screen.halvik.summary);

  setText(byId(doc, ids.traderName), screen.signedIn);
}

/** @param {Document|null} doc */
const screenShown = (doc) => !doc || byId(doc, ids.trader)?.hidden === false;

/**
 * One run of the page clock on the trader screen, while it has a member record and shows:
 * draw what changed, pass the orb state to the host (the bridge forwards only changes), re-ring
 * the first unseen urgent signal, then flip the title flash.
 * @param {Controller} ctx
 * @param {number} now
 */
export function traderTick(ctx, now) {
  const st = traderState(ctx);
  const doc = ctx.world.document;
  if (!st.started || !isTraderId(ctx.S.member.id) || !screenShown(doc)) return;
  const view = viewOf(ctx, st);
  const screen = traderScreen(ctx.S.live, view, now);
  if (screen.key !== st.key) {
    drawTrader(doc, screen);
    st.key = screen.key;
  }
  const lost = ctx.linkLost(now);
  drawTraderLost(doc, lost);
  if (st.joinFailed && working(ctx.S.link)) {
    // The join that failed while the relay was away goes now it answers again.
    st.joinFailed = false;
    announce(ctx);
  }
  try {
    ctx.world.desktop?.orb(withLostLink(screen.state, lost));
  } catch {
    // the orb window and tray are a help; the screen goes on without them
  }
  const step = ringStep(st.alerts, ctx.S.live, view, now);
  st.alerts = step.state;
  runActions(out(ctx), step.actions);
}

// ---------------------------------------------------------------- desk changes

/**
 * After every desk change or presence refresh: the error line's message, the pending marks
 * that still count, delivered marks for what arrived, and one ring and notification for each
 * item new on this page. The page clock's tick that follows draws the rest.
 * @param {Controller} ctx
 */
export function traderChanged(ctx) {
  const { S } = ctx;
  if (!isTraderId(S.member.id)) return;
  const st = traderState(ctx);
  // A desk that moved is followed once per page (moves.js); this screen then posts nothing
  // more on the old channel (joinDue) and answers what is still open here.
  const plan = changePlan(S.live, viewOf(ctx, st));
  if (plan.follow) followDesk(ctx);
  if (plan.message !== null) ctx.showError(plan.message);
  st.pending = plan.pending;
  for (const id of plan.deliver) postDelivered(ctx, id);
  const rung = arrivals(st.alerts, S.live, viewOf(ctx, st), ctx.world.now());
  st.alerts = rung.state;
  runActions(out(ctx), rung.actions);
}

// ---------------------------------------------------------------- starting

/**
 * The orb window button: toggles the orb window and says what the next press does.
 * @param {Controller} ctx
 * @param {boolean|undefined} want
 */
async function toggleOrb(ctx, want) {
  const desktop = ctx.world.desktop;
  const button = byId(ctx.world.document, ids.pip);
  if (!desktop) return;
  try {
    const shown = await desktop.toggleOrb(want);
    setText(button, orbButtonText(shown));
  } catch {
    // the button keeps its text; the next press asks again
  }
}

/**
 * The note left for this screen when it followed a move of the desk.
 * @param {Controller} ctx
 */
function drawMovedNote(ctx) {
  const doc = ctx.world.document;
  const key = noteKey(ctx.S.channel);
  const note = ctx.store.get(key, null);
  const box = byId(doc, ids.traderMove);
  if (!isObject(note) || !isNumber(note.at)) {
    show(box, false);
    return;
  }
  setText(byId(doc, ids.traderMoveText), movedNoteText(note.at));
  show(box, true);
  wire(byId(doc, ids.moveAck), 'click', () => {
    ctx.store.remove(key);
    show(box, false);
  });
}

/**
 * The screen's fixed parts and controls, wired once per page.
 * @param {Controller} ctx
 */
function wireScreen(ctx) {
  const doc = ctx.world.document;
  const { S } = ctx;
  wire(byId(doc, ids.orb), 'click', () => focusTop(ctx));
  wire(byId(doc, ids.ack), 'click', () => act(ctx));
  wireTraderKeys(doc, () => act(ctx));
  wire(byId(doc, ids.changeName), 'click', () => ctx.askName(S.member));
  wire(byId(doc, ids.testSound), 'click', async () => {
    await ctx.sound.unlock();
    ctx.sound.play(TEST_TONE, true);
  });
  const soundBox = /** @type {HTMLInputElement|null} */ (byId(doc, ids.traderSound));
  // the switch starts on at every load, whatever the browser remembers of the form
  ctx.sound.on = true;
  if (soundBox) soundBox.checked = true;
  wire(soundBox, 'change', () => {
    ctx.sound.on = !!soundBox?.checked;
  });
  show(byId(doc, ids.notifications), false);
  wireAutostart(ctx, ids.traderAutostart);

  const pip = byId(doc, ids.pip);
  show(pip, !!ctx.world.desktop);
  setText(pip, orbButtonText(null));
  wire(pip, 'click', () => toggleOrb(ctx, undefined));

  const field = /** @type {HTMLInputElement|null} */ (byId(doc, ids.guardLink));
  const link = halvikLink(S.code, S.publicKey, S.member.id);
  if (field) field.value = link;
  setText(byId(doc, ids.guardSite), relayOrigin(S.relay) || ctx.world.site);
  wire(byId(doc, ids.guardCopy), 'click', () => copyText(ctx, field, byId(doc, ids.guardCopy), field?.value || link));

  fingerprint(S.publicKey).then(
    (fp) => setText(byId(doc, ids.traderFingerprint), fp ? `Key check: ${fp}` : ''),
    () => {},
  );
}

/**
 * Starts the screen once this app has a member record for the desk.
 * @param {Controller} ctx
 */
export async function startTrader(ctx) {
  const doc = ctx.world.document;
  const { S } = ctx;
  const st = traderState(ctx);
  showView(doc, ids.trader);
  st.started = true;
  st.key = '';
  wireScreen(ctx);
  drawHint(doc, ctx.sound);

  const desktop = ctx.world.desktop;
  if (desktop) {
    desktop.onOrbAction((a) => (a === 'act' ? act(ctx) : focusTop(ctx)));
    desktop.onNotifyAction?.((tag, action) => answerFromNotice(ctx, tag, action));
    toggleOrb(ctx, true);
  }
  ctx.tick();

  await ctx.boot();
  drawMovedNote(ctx);
  if (isOff(S.live, /** @type {any} */ (S.member))) ctx.showError(OFF_DESK);
  else await announce(ctx);
  // The desk keeps the trader's name even after the relay has forgotten older records.
  ctx.world.setInterval(() => {
    announce(ctx);
  }, REJOIN_MS);
}

/**
 * The name form stored a new name for this member: the screen shows again, the name line is
 * rewritten and the desk hears the new name.
 * @param {Controller} ctx
 */
export async function renamed(ctx) {
  const doc = ctx.world.document;
  showView(doc, ids.trader);
  traderState(ctx).key = '';
  ctx.tick();
  await announce(ctx);
}
