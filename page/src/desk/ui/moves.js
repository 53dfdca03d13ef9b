// Taking a trader off the desk and the move notice (#tasima) on the head console. Nothing is
// done here yet: the grid's Remove buttons and the console's redraws already call in.

/** @typedef {import('../controller.js').Controller} Controller */

/**
 * A press of a trader's Remove button.
 * @param {Controller} _ctx
 * @param {string} _id the trader id
 */
export function removeTrader(_ctx, _id) {}

/**
 * Draws the move notice.
 * @param {Controller} _ctx
 */
export function drawMove(_ctx) {}

/**
 * Whether this page is moving the desk to a new key just now (no signal goes out meanwhile).
 * @param {Controller} _ctx
 * @returns {boolean}
 */
export function isMoving(_ctx) {
  return false;
}
