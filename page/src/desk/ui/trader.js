// The trader screen (section #trader). This file holds what the screen needs to stand on its
// desk today: showing it, the first catch-up and the trader's join. The orb, the signal box,
// answers, limits and the rest build on it here.
//
// What a trader function receives is the page controller (`ctx`, see controller.js):
//   ctx.S (page state: S.member is this app's member record, S.live the desk, S.onlineMap the
//   presence map), ctx.world, ctx.store, ctx.send(payload, false) → { q } (signed with the
//   member's own key), ctx.showError(text) on #trader-hata, ctx.afterChange(), ctx.askName(member)
//   for a change of name, ctx.go(fragment).
// The controller calls `startTrader` once a member record exists, `traderChanged` after every
// desk change and presence refresh (then one tick), and `renamed` when the name form stored a
// new name for the same member.

import { messageOf } from '../util.js';
import { setTitle, showView, titleFor } from './frame.js';

/** @typedef {import('../controller.js').Controller} Controller */

export const OFF_DESK = 'The head of desk has taken you off this desk.';

/**
 * The join this trader posts: its id, name, location and key-exchange key.
 * @param {Record<string, any>} member
 */
export function joinEvent(member) {
  return {
    t: 'join',
    id: member.id,
    name: member.name,
    location: member.location,
    x: member.box && typeof member.box.publicKey === 'string' ? member.box.publicKey : undefined,
  };
}

/**
 * Posts the trader's join; a failure shows on the error line.
 * @param {Controller} ctx
 */
export async function announce(ctx) {
  try {
    await ctx.send(joinEvent(ctx.S.member), false);
  } catch (e) {
    ctx.showError(messageOf(e));
  }
}

/**
 * Starts the screen once this app has a member record for the desk.
 * @param {Controller} ctx
 */
export async function startTrader(ctx) {
  showView(ctx.world.document, 'trader');
  await ctx.boot();
  const live = ctx.S.live;
  if (live.removed.has(ctx.S.member.id)) ctx.showError(OFF_DESK);
  else if (!live.moved) await announce(ctx);
}

/**
 * After every desk change or presence refresh.
 * @param {Controller} ctx
 */
export function traderChanged(ctx) {
  setTitle(ctx.world.document, titleFor(ctx.S.live.name));
}

/**
 * The name form stored a new name for this member: the screen shows again and the desk hears it.
 * @param {Controller} ctx
 */
export async function renamed(ctx) {
  showView(ctx.world.document, 'trader');
  await announce(ctx);
}
