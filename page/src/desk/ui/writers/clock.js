// The page clock: four times a second it redraws what depends on time and runs the alerts. The
// controller draws the connection indicator and then calls `tick`; here each view does its
// part. On the console: the grid, log and hits (the console's own tick), then the head's alerts.
// On the trader screen: the screen, the orb state for the host, the re-ring and the title.

import { consoleTick } from './console.js';
import { headAlerts, headTick } from '../models/alerts.js';
import { runActions } from './sound.js';
import { traderTick } from './trader.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {{ alerts: import('../models/alerts.js').HeadAlerts, caughtUp: boolean }} HeadClock
 */

export const TICK_MS = 250;

/**
 * Starts the clock of a page load.
 * @param {Controller} ctx
 */
export function startClock(ctx) {
  return ctx.world.setInterval(() => ctx.tick(), TICK_MS);
}

/**
 * One run of the page clock at time now.
 * @param {Controller} ctx
 * @param {number} now
 */
export function tick(ctx, now) {
  if (ctx.S.role === 'head') {
    consoleTick(ctx, now);
    headAlertTick(ctx, now);
  } else if (ctx.S.role === 'trader') {
    traderTick(ctx, now);
  }
}

/**
 * The head's escalation and hit alerts. The desk the first catch-up rebuilt arrives whole at
 * the first tick after it, so that tick still counts as the catch-up: what it finds already
 * escalated, or already hit, is noted without a sound.
 * @param {Controller} ctx
 * @param {number} now
 */
export function headAlertTick(ctx, now) {
  let st = ctx.viewState.headClock;
  if (!st) {
    st = { alerts: headAlerts(), caughtUp: false };
    ctx.viewState.headClock = st;
  }
  const booting = ctx.S.booting || !st.caughtUp;
  if (!ctx.S.booting) st.caughtUp = true;
  const out = headTick(st.alerts, ctx.S.live, { booting, sound: ctx.sound.on }, now);
  st.alerts = out.state;
  if (out.actions.length) {
    runActions({ sound: ctx.sound, desktop: ctx.world.desktop, document: ctx.world.document }, out.actions);
  }
}
