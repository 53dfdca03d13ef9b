// The card "Desk risk" (#mikser) on the head console. It stands empty until the risk mixer's
// card is drawn here.

/** @typedef {import('../controller.js').Controller} Controller */

/**
 * Once the console has opened.
 * @param {Controller} _ctx
 */
export function startMixer(_ctx) {}

/**
 * After every desk change.
 * @param {Controller} _ctx
 */
export function drawMixer(_ctx) {}
