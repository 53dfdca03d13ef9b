// How the console writes times, durations and counts. One home for the small texts every
// view shares, so the same time never reads two ways on one screen.

import { isNumber } from '../../util.js';

export { clockText, isNumber } from '../../util.js';

/** @param {number} n */
const two = (n) => String(n).padStart(2, '0');

/**
 * A duration as the console writes it: "12.3 s" under a minute, "1 min 05 s" from a minute
 * up; empty for no value.
 * @param {any} ms
 * @returns {string}
 */
export function dur(ms) {
  if (!isNumber(ms)) return '';
  if (ms < 60000) {
    // Tenths from whole milliseconds, halves up, so 1,250 ms reads 1.3 s on every engine.
    const tenths = Math.floor(ms / 100 + 0.5);
    return `${(tenths / 10).toFixed(1)} s`;
  }
  const total = Math.floor(ms / 1000 + 0.5);
  return `${Math.floor(total / 60)} min ${two(total % 60)} s`;
}

/**
 * A whole count with comma thousands separators: 1,234.
 * @param {number} n
 * @returns {string}
 */
export function thousands(n) {
  const sign = n < 0 ? '-' : '';
  return sign + String(Math.abs(Math.trunc(n))).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/**
 * The calendar date of a time in UTC, YYYY-MM-DD; empty when there is no usable time.
 * @param {any} t
 * @returns {string}
 */
export function utcDate(t) {
  if (!isNumber(t)) return '';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString().slice(0, 10);
}

/**
 * Local midnight at the start of the day holding `t`.
 * @param {number} t
 * @returns {number}
 */
export function startOfDay(t) {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * The next local midnight after `t` (a day need not be 24 hours long).
 * @param {number} t
 * @returns {number}
 */
export function nextDay(t) {
  const d = new Date(t);
  d.setHours(24, 0, 0, 0);
  return d.getTime();
}
