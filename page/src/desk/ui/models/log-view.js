// "Signal log": the newest signals with their state and a Cancel button while open, and the
// notes on what this app keeps of the desk's history. Pure: the live desk, the desk copy's
// counts and the time in, what the card shows out.

import { isOpen, level, signalOf, status } from '../../signal.js';
import { logDesk } from '../../live.js';
import { KEEP_ITEMS, KEEP_LOCAL } from '../../copy.js';
import { clockText, dur, isNumber, thousands, utcDate } from './format.js';
import { pill, sameStamp } from './answers.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../signal.js').Item} Item
 * @typedef {import('./answers.js').Cell} Cell
 * @typedef {{ baseLast: number, held: number, storeFull: boolean }} CopyState the desk copy:
 *   the base's last sequence number, how many records it holds in full, whether the last save
 *   was refused for lack of space
 * @typedef {{ item: string, cls: string, cells: Cell[] }} LogRow
 * @typedef {{ empty: boolean, emptyText: string, downloads: boolean, headings: readonly string[],
 *             rows: LogRow[], footnote: string, kept: string, key: string, until: number }} SignalLog
 */

/** How many signals the console's log shows; the downloads have every one. */
export const LOG_SHOWN = 20;

export const LOG_HEADINGS = Object.freeze(['Sent', 'Signal', 'To', 'Status', 'Seen after', 'Done after', '']);

export const LOG_EMPTY = "Every signal is logged with the time it was sent, delivered, seen and done, on the relay's clock. Send one to start.";

/** The colour of a signal no longer on the board. */
export const GONE_COLOUR = '#888888';

export const TRIM_ANNOUNCEMENT = "Old signals were trimmed from this app's log.";

/** @type {CopyState} */
const NO_COPY = Object.freeze({ baseLast: 0, held: 0, storeFull: false });

const STATUS_TEXT = { sent: 'Sent', delivered: 'Delivered', seen: 'Seen', done: 'Done', cancelled: 'Cancelled' };

/** @param {any} v */
const isSet = (v) => v !== undefined && v !== null;

/**
 * The n items sent last, newest first; items sent at the same time keep the desk's order.
 * Items mostly arrive in sending order, so walking from the end rarely touches the picked ones.
 * @param {readonly Item[]} items
 * @param {number} [n]
 * @returns {Item[]}
 */
export function latestItems(items, n = LOG_SHOWN) {
  /** @type {{ item: Item, sent: number }[]} */
  const top = [];
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (!item || typeof item !== 'object') continue;
    const s = item.times && isNumber(item.times.sent) ? item.times.sent : -Infinity;
    // Walking backwards, an equal sent time comes earlier in the desk, so it goes first.
    if (top.length >= n && !(s >= top[top.length - 1].sent)) continue;
    let at = top.length;
    while (at > 0 && top[at - 1].sent <= s) at--;
    top.splice(at, 0, { item, sent: s });
    if (top.length > n) top.pop();
  }
  return top.map((x) => x.item);
}

/**
 * The status pill of a log row: the state, ", unverified" when an answer to it carried no
 * signature; green done, neutral cancelled, red at escalation level 2, amber otherwise.
 * @param {import('../../signal.js').Desk} desk
 * @param {Item} item
 * @param {number} t
 */
export function itemPill(desk, item, t) {
  const st = status(item);
  const text = STATUS_TEXT[st] + (item.unverified === true ? ', unverified' : '');
  if (st === 'done') return pill(text, 'iyi');
  if (st === 'cancelled') return pill(text, 'notr');
  return pill(text, level(desk, item, t) === 2 ? 'kotu' : 'uyari');
}

/**
 * The kept notes: what this app folded, trimmed or could not save of its copy of the desk.
 * Empty when none applies (the paragraph is then hidden).
 * @param {Live} live
 * @param {CopyState} copy
 * @returns {string}
 */
export function keptText(live, copy) {
  const parts = [];
  if (copy.baseLast > 0 && copy.held > 0) {
    parts.push(`This app keeps the newest ${thousands(KEEP_LOCAL)} relay records in full. Older ` +
      'ones were folded into a summary: their signals are still in this log and in the downloads.');
  }
  const trimmed = live.trimmed;
  if (trimmed && trimmed.count > 0) {
    const date = utcDate(trimmed.at);
    parts.push(`${thousands(trimmed.count)} of the oldest closed signals were trimmed from this ` +
      `app's log${date ? ` (most recently on ${date})` : ''}: it holds ${thousands(KEEP_ITEMS)} ` +
      'signals. The newest are all here. Download the log regularly to keep a full record.');
  }
  if (copy.storeFull) {
    parts.push("This app's storage is full, so its copy of the desk could not be saved just now. " +
      'Nothing was deleted; the relay still has the latest records. Free some space or download the log.');
  }
  return parts.join(' ');
}

/**
 * Whether to announce trimmed signals: the count last announced, and the line to announce
 * (null for none). The first rise found during the first catch-up is taken silently.
 * @param {number} told the trimmed count last announced
 * @param {number} count the trimmed count now
 * @param {boolean} booting the first catch-up is still running
 * @returns {{ told: number, text: string|null }}
 */
export function trimNotice(told, count, booting) {
  if (!(count > told)) return { told, text: null };
  if (booting && told === 0) return { told: count, text: null };
  return { told: count, text: TRIM_ANNOUNCEMENT };
}

/**
 * The cancel a log row's button posts.
 * @param {string} item
 */
export const cancelEvent = (item) => ({ t: 'cancel', item });

/**
 * The lost send of a cancel that did not go out.
 * @param {string} reason
 */
export const cancelLost = (reason) => `Cancel was not sent: ${reason}`;

/**
 * A signal's chip: its colour, its board number beside the dot (the limits signal, on no
 * board, has none) and its meaning.
 * @param {import('../../signal.js').Signal} signal
 * @returns {import('./answers.js').Chip}
 */
export function chipOf(signal) {
  const chip = { chip: signal.label, colour: signal.colour };
  return /^[1-9]$/.test(signal.key) ? { ...chip, key: signal.key } : chip;
}

/**
 * Everything the signal log card shows at time t, with a redraw key that is equal exactly
 * when what it shows is the same, and the time until which it stays as it is.
 * @param {Live} live
 * @param {CopyState} copy
 * @param {number} t
 * @returns {SignalLog}
 */
export function signalLog(live, copy = NO_COPY, t) {
  const desk = logDesk(live);
  const kept = keptText(live, copy);
  const items = desk.items;
  if (items.length === 0) {
    // The kept notes stay, as a refused save matters before the first signal too.
    const key = JSON.stringify([true, kept]);
    return { empty: true, emptyText: LOG_EMPTY, downloads: false, headings: LOG_HEADINGS, rows: [],
      footnote: '', kept, key, until: Infinity };
  }
  /** @type {Map<string, any>} */
  const people = new Map();
  for (const p of desk.people) if (p && !people.has(p.id)) people.set(p.id, p);
  const notify = desk.escalation.notifyMs;
  let until = Infinity;
  const rows = latestItems(items).map((item) => {
    const times = item.times;
    const sent = times.sent;
    const signal = signalOf(desk, item.signal);
    const who = people.get(item.person);
    const open = isOpen(item);
    if (open && !isSet(times.seen) && signal?.sticky && sent + notify > t) {
      until = Math.min(until, sent + notify);
    }
    /** @type {Cell[]} */
    const cells = [
      clockText(sent),
      signal ? chipOf(signal) : { chip: String(item.signal ?? ''), colour: GONE_COLOUR },
      who ? `${who.name ?? ''}, ${who.location ?? ''}` : 'Former trader',
      itemPill(desk, item, t),
      isSet(times.seen) ? dur(/** @type {number} */ (times.seen) - sent) : '',
      isSet(times.done) ? dur(/** @type {number} */ (times.done) - sent) : '',
      open ? { button: 'Cancel', id: item.id } : '',
    ];
    return { item: item.id, cls: '', cells };
  });
  const footnote = items.length > LOG_SHOWN
    ? `Showing the latest ${LOG_SHOWN} of ${items.length}. The downloads have every signal.`
    : '';
  const key = JSON.stringify([false, rows.map((r) => r.cells), footnote, kept]);
  return { empty: false, emptyText: LOG_EMPTY, downloads: true, headings: LOG_HEADINGS, rows,
    footnote, kept, key, until };
}

/**
 * @param {Live} live
 * @param {CopyState} copy
 */
function logStamp(live, copy) {
  const desk = live.desk;
  return [live, live.last, desk, desk.items, desk.items.length, desk.people, desk.board,
    desk.escalation, live.former, live.former.length, live.trimmed, copy.baseLast, copy.held,
    copy.storeFull];
}

/**
 * The signal log as the page clock asks for it: the same model object while nothing it
 * depends on has changed, built afresh otherwise.
 * @returns {(live: Live, copy: CopyState, t: number) => SignalLog}
 */
export function signalLogCache() {
  /** @type {any[]|null} */
  let stamp = null;
  /** @type {SignalLog|null} */
  let model = null;
  let from = 0;
  return (live, copy = NO_COPY, t) => {
    const now = logStamp(live, copy);
    if (model && t >= from && t < model.until && sameStamp(now, stamp)) return model;
    model = signalLog(live, copy, t);
    stamp = now;
    from = t;
    return model;
  };
}
