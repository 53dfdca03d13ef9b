// Small checks and texts every page module reads values with, kept in one place so the modules
// agree on what a trader id, a count or a clock time is.

/**
 * A plain object: not null and not a list.
 * @param {any} v
 * @returns {v is Record<string, any>}
 */
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * Any object, lists included. Replay reads fields off whatever object it is given and lets the
 * field checks refuse a list, so it asks only this much.
 * @param {any} v
 * @returns {v is Record<string, any>}
 */
export const isObjectLike = (v) => v !== null && typeof v === 'object';

/**
 * A finite number.
 * @param {any} v
 * @returns {v is number}
 */
export const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * A whole number from 0 up that counts exactly (a safe integer).
 * @param {any} v
 * @returns {v is number}
 */
export const isCount = (v) => Number.isSafeInteger(v) && v >= 0;

/** A trader id: 16 lower-case hex digits. */
export const TRADER_ID = /^[0-9a-f]{16}$/;
/** An item id: "s" and 1 to 9 digits. */
export const ITEM_ID = /^s[0-9]{1,9}$/;
/** A 12-byte nonce in lower-case hex. */
export const NONCE = /^[0-9a-f]{24}$/;
/** A desk channel: 32 lower-case hex digits. */
export const CHANNEL = /^[0-9a-f]{32}$/;

/** @param {any} v @returns {v is string} */
export const isTraderId = (v) => typeof v === 'string' && TRADER_ID.test(v);
/** @param {any} v @returns {v is string} */
export const isItemId = (v) => typeof v === 'string' && ITEM_ID.test(v);
/** @param {any} v @returns {v is string} */
export const isNonce = (v) => typeof v === 'string' && NONCE.test(v);
/** @param {any} v @returns {v is string} */
export const isChannel = (v) => typeof v === 'string' && CHANNEL.test(v);

/**
 * Characters a cleaned text never keeps: the control characters U+0000 to U+001F and the
 * bidirectional controls (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069), which
 * would turn a name around on screen or in a question about it.
 */
export const CONTROL = /[\u0000-\u001f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * A text with those characters removed, trimmed and cut to n UTF-16 code units.
 * @param {string} text
 * @param {number} n
 */
export function cleanString(text, n) {
  return text.replace(CONTROL, '').trim().slice(0, n);
}

/** @param {number} n */
const two = (n) => String(n).padStart(2, '0');

/**
 * A time shown to a person: the local time of day, 24-hour, HH:MM:SS; empty when there is no
 * usable time.
 * @param {any} ms epoch milliseconds
 * @returns {string}
 */
export function clockText(ms) {
  if (!isNumber(ms)) return '';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * The text of a failure for a person to read: an error's message, a text as it is.
 * @param {unknown} e
 * @returns {string}
 */
export function messageOf(e) {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (/** @type {any} */ (e)).message === 'string') {
    return /** @type {any} */ (e).message;
  }
  try {
    return String(e ?? '');
  } catch {
    return '';
  }
}
