// A lost relay link, shown where traders and heads look: past 10 s of reconnecting, or once the
// listener reads the link as down, the orb and the tray turn to a grey "not connected" look,
// the trader screen says since when, and the head's Connected column cannot vouch for anyone.
// Pure: the link status and the time in, what to show out.

import { RELAY_LIMITED, RELAY_NOT_SET_UP, RELAY_NO_ANSWER } from '../../relay.js';
import { clockText, isNumber } from '../../util.js';

/** Reconnecting this long counts as a lost link. */
export const LOST_AFTER_MS = 10000;

/**
 * @typedef {{ since: number|null }} LinkWatch since when the link has not been working (it
 *   last read live or polling before that), or null while it works
 */

/** Whether the link works: the stream is live or polls are answered. @param {any} link */
export const working = (link) => !!link && (link.state === 'live' || link.state === 'polling');
/** @param {any} link */
const failing = (link) => !!link && (link.state === 'reconnecting' || link.state === 'down');

/**
 * The watch after a link status reported at `now`.
 * @param {LinkWatch} watch
 * @param {any} link
 * @param {number} now
 * @returns {LinkWatch}
 */
export function watchLink(watch, link, now) {
  if (working(link)) return watch.since === null ? watch : { since: null };
  if (failing(link) && watch.since === null) {
    // Failing from the start, the link was last fine when it was last heard, if ever.
    return { since: isNumber(link.lastOk) ? Math.min(link.lastOk, now) : now };
  }
  return watch;
}

/**
 * Since when the link counts as lost at `now`, or null while it does not.
 * @param {any} link the latest status
 * @param {LinkWatch} watch
 * @param {number} now
 * @returns {number|null}
 */
export function lostSince(link, watch, now) {
  if (!failing(link) || watch.since === null) return null;
  if (link.state === 'down' || now - watch.since >= LOST_AFTER_MS) return watch.since;
  return null;
}

/** @param {number} since */
const hhmm = (since) => clockText(since).slice(0, 5);

/** The orb's sub-line and the tray's tooltip while the link is lost. @param {number} since */
export const lostText = (since) => `Not connected since ${hhmm(since)}`;

/** The trader screen's line while the link is lost. @param {number} since */
export const traderLostText = (since) =>
  `Not connected to the relay since ${hhmm(since)}. Signals sent meanwhile arrive when the link is back.`;

/**
 * The orb state with the lost link laid over it: flagged `offline`, with the lost line as its
 * sub-line. An open signal keeps its colour and meaning: it still waits for an answer.
 * @param {Record<string, any>} state
 * @param {number|null} since
 */
export function withLostLink(state, since) {
  if (since === null) return state;
  return { ...state, offline: true, sub: lostText(since) };
}

const RELAY_SENTENCES = [RELAY_NO_ANSWER, RELAY_LIMITED, RELAY_NOT_SET_UP];

/**
 * Whether an error line's text is a relay failure (the relay's sentence, alone or after the
 * view's own words), which a later answer from the relay makes stale.
 * @param {unknown} text
 */
export function isRelayFailure(text) {
  return typeof text === 'string' && RELAY_SENTENCES.some((s) => text.endsWith(s));
}
