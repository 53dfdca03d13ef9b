// The head console (section #sef). This file holds what the console needs to open on its
// desk today: the heading and title, the invite panel, the first catch-up and the first board of
// a new channel. The send card, answers grid, mixer and the rest build on it here.
//
// What a console function receives is the page controller (`ctx`, see controller.js):
//   ctx.S (page state: live desk in S.live, S.booting during the first catch-up), ctx.world,
//   ctx.store, ctx.headSend(payload) → { q }, ctx.applied(q) → boolean, ctx.showError(text),
//   ctx.lost(text), ctx.download(data, name, type), ctx.afterChange(), ctx.go(fragment).
// The controller calls `startConsole` once, when the page opens on a desk this app heads, and
// `headChanged` after every change of the desk (then one run of the page clock's tick). The
// error line (#gonder-hata) and the lost sends (#gonder-kayip) belong to the controller; they
// may sit anywhere inside #sef.

import { byId, setText } from './dom.js';
import { setTitle, showView, titleFor } from './frame.js';
import { wireInvite } from './invite.js';

/** @typedef {import('../controller.js').Controller} Controller */

/**
 * The console's heading: the desk's name once it has one, else the stored name, else "Desk".
 * @param {import('../live.js').Live} live
 * @param {unknown} storedName
 */
export function headingOf(live, storedName) {
  if (live.name) return live.name;
  return typeof storedName === 'string' && storedName ? storedName : 'Desk';
}

/**
 * Opens the console on the desk of a head entry.
 * @param {Controller} ctx
 * @param {string} channel
 * @param {Record<string, any>} entry the stored head entry
 */
export async function startConsole(ctx, channel, entry) {
  const doc = ctx.world.document;
  showView(doc, 'sef');
  setText(byId(doc, 'sef-masa'), headingOf(ctx.S.live, entry.name));
  // later renames change the heading, not the title
  setTitle(doc, titleFor(entry.name));
  wireInvite(ctx, channel);

  await ctx.boot();
  const live = ctx.S.live;
  if (live.boardAt === null && !live.moved && ctx.S.keys) {
    // A new channel, or one the relay forgot: the desk's board goes up again, with its limits.
    const name = live.name || (typeof entry.name === 'string' ? entry.name : '');
    const board = { t: 'board', name, board: live.desk.board, escalation: live.desk.escalation };
    ctx.headSend(board).catch(() => {});
    if (live.policyAt !== null) ctx.headSend({ t: 'policy', policy: live.policy, items: [] }).catch(() => {});
  }
}

/**
 * After every change of the desk.
 * @param {Controller} ctx
 */
export function headChanged(ctx) {
  const live = ctx.S.live;
  if (live.name) setText(byId(ctx.world.document, 'sef-masa'), live.name);
}

export function consoleTick(/** @type {Controller} */ _ctx, /** @type {number} */ _now) {}
