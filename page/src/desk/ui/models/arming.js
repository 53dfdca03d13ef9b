// An armed signal does not wait for ever: 60 s without a key press (auto-repeats do not count)
// or a click on the console disarms it, and in the last 10 s the prompt counts down. Pure: the
// time of the latest press, the armed signal and the time in, what the prompt says out.

import { armedSignal } from './send-card.js';

/** Without a press or click for this long an armed signal disarms. */
export const DISARM_MS = 60000;
/** The prompt counts down for this long before. */
export const COUNTDOWN_MS = 10000;

/**
 * @param {number|null} touched the latest key press or click on the console (epoch ms)
 * @param {number} now
 */
export function disarmDue(touched, now) {
  return touched !== null && now - touched >= DISARM_MS;
}

/**
 * The prompt during the countdown, or null outside it (the arming prompt stands then).
 * @param {import('../../live.js').Live} live
 * @param {string|null} armed
 * @param {number|null} touched
 * @param {number} now
 * @returns {string|null}
 */
export function countdownText(live, armed, touched, now) {
  const s = armedSignal(live, armed);
  if (!s || touched === null) return null;
  const left = touched + DISARM_MS - now;
  if (left > COUNTDOWN_MS || left <= 0) return null;
  return `Armed: ${s.label}. Disarms in ${Math.ceil(left / 1000)} s.`;
}
