// Taking a trader off the desk and the move notice (#tasima) on the head console, and the
// trader screen following a moved desk. The decisions and the steps are move.js's; this file
// builds their contexts from the page controller and puts the notice on the page.

import { ids } from '../ids.js';
import {
  dismissNote, drawMove as stepNotice, finishMove, followMove, removeTrader as takeOff, sendRefused,
} from '../../move.js';
import { byId, make } from './dom.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../../move.js').HeadMoveContext} HeadMoveContext
 * @typedef {import('../../move.js').TraderMoveContext} TraderMoveContext
 * @typedef {import('../../move.js').Notice} Notice
 */

// One set of page flags per page load (a controller is one page load), both sides.

/**
 * The head side's context on this page's controller, made once so its flags last the page.
 * @param {Controller} ctx
 * @returns {HeadMoveContext}
 */
export function headMoves(ctx) {
  let m = ctx.viewState.headMove;
  if (m) return m;
  m = {
    channel: ctx.S.channel,
    live: () => ctx.S.live,
    store: ctx.store,
    headSend: (payload) => ctx.headSend(payload),
    applied: (q) => ctx.applied(q),
    post: (channel, envelope) => ctx.world.relay.post(channel, envelope),
    // Without the host there is nobody to ask, which reads as Cancel.
    confirm: async (text, buttons) => (ctx.world.desktop ? (await ctx.world.desktop.confirm(text, buttons)) === true : false),
    lost: (text) => ctx.lost(text),
    now: () => ctx.world.now(),
    go: (fragment) => ctx.go(fragment),
    showNotice: (model) => showNotice(ctx, model),
    flags: { moveBusy: false, autoFinished: false },
  };
  ctx.viewState.headMove = m;
  return m;
}

/**
 * The channel is known only after the first catch-up has read the desk keys; the context
 * follows it.
 * @param {Controller} ctx
 */
function headNow(ctx) {
  const m = headMoves(ctx);
  m.channel = ctx.S.channel;
  return m;
}

/**
 * Writes a notice model into `#tasima`: its text and its one button, or nothing (the
 * paragraph then hides, being empty).
 * @param {Controller} ctx
 * @param {Notice} model
 */
function showNotice(ctx, model) {
  const doc = ctx.world.document;
  const p = byId(doc, ids.move);
  if (!doc || !p) return;
  const key = JSON.stringify([model.kind, model.text, model.button]);
  if (p.dataset.key === key) return;
  p.dataset.key = key;
  if (model.kind === 'none') {
    p.replaceChildren();
    return;
  }
  const children = /** @type {(Node|string)[]} */ ([make(doc, 'span', { text: model.text })]);
  if (model.button && model.action) {
    const action = model.action;
    const button = make(doc, 'button', { type: 'button', class: 'ikincil', 'data-move': action, text: model.button });
    button.addEventListener('click', () => {
      const m = headNow(ctx);
      if (action === 'dismiss') dismissNote(m);
      else finishMove(m);
    });
    children.push(button);
  }
  p.replaceChildren(...children);
}

/**
 * A press of a trader's Remove button: asks through the host, then takes the trader off and
 * moves the desk.
 * @param {Controller} ctx
 * @param {string} id the trader id
 */
export function removeTrader(ctx, id) {
  if (ctx.S.booting) return Promise.resolve('busy');
  return takeOff(headNow(ctx), id);
}

/**
 * Draws the move notice (and finishes a move that is already on the relay).
 * @param {Controller} ctx
 */
export function drawMove(ctx) {
  if (!ctx.S.keys) return;
  stepNotice(headNow(ctx));
}

/**
 * Whether the console must refuse a send now: this page is moving the desk to a new key, or
 * the desk has left this channel.
 * @param {Controller} ctx
 * @returns {boolean}
 */
export function isMoving(ctx) {
  return sendRefused(headMoves(ctx).flags, ctx.S.live);
}

/**
 * The trader side's context on this page's controller.
 * @param {Controller} ctx
 * @returns {TraderMoveContext}
 */
export function traderMoves(ctx) {
  let m = ctx.viewState.traderMove;
  if (!m) {
    m = {
      channel: ctx.S.channel,
      live: () => ctx.S.live,
      store: ctx.store,
      publicKey: ctx.S.publicKey,
      member: ctx.S.member,
      showError: (text) => ctx.showError(text),
      go: (fragment) => ctx.go(fragment),
      now: () => ctx.world.now(),
      flags: { following: false },
    };
    ctx.viewState.traderMove = m;
  }
  m.channel = ctx.S.channel;
  m.member = ctx.S.member;
  return m;
}

/**
 * After a desk change on the trader screen: follows the desk once it has moved.
 * @param {Controller} ctx
 */
export function followDesk(ctx) {
  if (!ctx.S.live.moved || !ctx.S.keys) return Promise.resolve('none');
  return followMove(traderMoves(ctx));
}
