// The signal board, the desk object and the life of each signal sent to a trader.
// Plain functions over plain data: every time is passed in, so every copy of a desk
// computes the same answers from the same records.

import { table } from '../report/layout.js';
import { workbook } from '../report/xlsx-writer.js';
// Control characters, bidirectional ones included: replay removes them from a meaning.
import { CONTROL } from './util.js';

/**
 * @typedef {{ id: string, key: string, label: string, colour: string, sticky: boolean }} Signal
 * @typedef {{ id: string, name: string, location: string, [more: string]: any }} Trader
 * @typedef {{ growMs: number, notifyMs: number }} Escalation
 * @typedef {{ sent: number, delivered?: number|null, seen?: number|null, done?: number|null,
 *             cancelled?: number|null }} ItemTimes
 * @typedef {{ id: string, signal: string, person: string, from: string, times: ItemTimes,
 *             q?: number, note?: string, unverified?: boolean }} Item
 * @typedef {{ board: Signal[], people: Trader[], escalation: Escalation, items: Item[],
 *             seq: number, [more: string]: any }} Desk
 * @typedef {{ person: string, name: string, location: string, open: Item[], unseen: Item[],
 *             headTold: Item[], avgSeenMs: number|null, avgDoneMs: number|null }} SummaryRow
 */

export const LIMITS = Object.freeze({ signals: 9, label: 40 });

/** @type {readonly Signal[]} */
export const BOARD = Object.freeze([
  Object.freeze({ id: 'risk', key: '1', label: 'Cut risk now', colour: '#ef4444', sticky: true }),
  Object.freeze({ id: 'call', key: '2', label: 'Call me', colour: '#ffa630', sticky: true }),
  Object.freeze({ id: 'go', key: '3', label: 'Go on the pending ticket', colour: '#4ade80', sticky: false }),
  Object.freeze({ id: 'client', key: '4', label: 'Check your client', colour: '#60a5fa', sticky: false }),
  Object.freeze({ id: 'square', key: '5', label: 'Square up before the close', colour: '#a78bfa', sticky: true }),
]);

/** Carries limit changes to traders; never on the board, ranks after every board signal. */
/** @type {Readonly<Signal>} */
export const LIMITS_SIGNAL = Object.freeze({
  id: 'limits', key: 'L', label: 'New limits', colour: '#94a3b8', sticky: false,
});

/** @type {Readonly<Escalation>} */
export const ESCALATION = Object.freeze({ growMs: 10000, notifyMs: 20000 });

const HEAD = 'Head of desk';
const STEPS = /** @type {const} */ (['delivered', 'seen', 'done']);
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const KEY = /^[1-9]$/;

/** @param {any} v */
const isSet = (v) => v !== undefined && v !== null;

/**
 * Problems with a board, as sentences in a fixed order; empty when the board can be used.
 * Never throws, whatever it is given.
 * @param {any} board
 * @returns {string[]}
 */
export function checkBoard(board) {
  if (!Array.isArray(board) || board.length === 0) return ['The board needs at least one signal.'];
  const problems = [];
  if (board.length > LIMITS.signals) problems.push(`A board holds up to ${LIMITS.signals} signals.`);
  const ids = new Set();
  const keys = new Set();
  board.forEach((raw, i) => {
    const s = raw !== null && typeof raw === 'object' ? raw : {};
    const n = `Signal ${i + 1}`;
    const id = s.id;
    if (typeof id !== 'string' || id === '' || ids.has(id)) problems.push(`${n} needs its own id.`);
    const key = s.key;
    if (typeof key !== 'string' || !KEY.test(key) || keys.has(key)) {
      problems.push(`${n} needs its own key from 1 to 9.`);
    }
    // Taken for the signals after it, valid or not.
    ids.add(id);
    keys.add(key);
    // Measured as replay keeps it, so a meaning of control characters alone is no meaning.
    const label = typeof s.label === 'string' ? s.label.replace(CONTROL, '').trim() : '';
    if (label === '') problems.push(`${n} needs a meaning.`);
    else if (label.length > LIMITS.label) {
      problems.push(`${n}: keep the meaning under ${LIMITS.label} characters.`);
    }
    if (typeof s.colour !== 'string' || !COLOUR.test(s.colour)) {
      problems.push(`${n} needs a colour like #ffa630.`);
    }
  });
  return problems;
}

/**
 * A new desk; throws the board's first problem.
 * @param {any} [board]
 * @param {any[]} [people]
 * @param {Escalation} [escalation]
 * @returns {Desk}
 */
export function createDesk(board = BOARD, people = [], escalation = ESCALATION) {
  const problems = checkBoard(board);
  if (problems.length) throw new Error(problems[0]);
  return {
    board: board.map((/** @type {Signal} */ s) => ({ ...s, label: s.label.trim() })),
    people: Array.isArray(people) ? people.map((p) => ({ ...p })) : [],
    escalation: { ...escalation },
    items: [],
    seq: 0,
  };
}

/**
 * The board signal with this id; the built-in limits signal for "limits" when the board
 * has none by that id; otherwise undefined.
 * @param {Desk} desk
 * @param {any} id
 * @returns {Signal|undefined}
 */
export function signalOf(desk, id) {
  const found = desk.board.find((s) => s.id === id);
  if (found) return found;
  return id === LIMITS_SIGNAL.id ? LIMITS_SIGNAL : undefined;
}

/**
 * Trader ids for a target or list of targets ("all", "loc:" and a location, a trader id),
 * each once, in order of first appearance. Throws for a target that matches nobody.
 * @param {Desk} desk
 * @param {string|string[]} to
 * @returns {string[]}
 */
export function recipients(desk, to) {
  const targets = Array.isArray(to) ? to : [to];
  /** @type {string[]} */
  const out = [];
  const seen = new Set();
  const add = (/** @type {string} */ id) => {
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  };
  for (const t of targets) {
    if (t === 'all') desk.people.forEach((p) => add(p.id));
    else if (typeof t === 'string' && t.startsWith('loc:')) {
      const where = t.slice(4);
      desk.people.filter((p) => p.location === where).forEach((p) => add(p.id));
    } else if (desk.people.some((p) => p.id === t)) add(t);
    else throw new Error(`No one on the desk is called ${t}.`);
  }
  return out;
}

/**
 * Sends a signal to the targets on a desk driven directly: one new item per recipient.
 * Throws before changing anything when the signal, time or target is wrong.
 * @param {Desk} desk
 * @param {string} signal
 * @param {string|string[]} to
 * @param {number} at
 * @param {string} [from]
 * @returns {Item[]}
 */
export function send(desk, signal, to, at, from = HEAD) {
  if (!signalOf(desk, signal)) throw new Error(`The board has no signal ${signal}.`);
  if (!Number.isFinite(at)) throw new Error('A signal needs a send time.');
  const people = recipients(desk, to);
  return people.map((person) => {
    desk.seq += 1;
    /** @type {Item} */
    const item = { id: `s${desk.seq}`, signal, person, from, times: { sent: at } };
    desk.items.push(item);
    return item;
  });
}

/**
 * Moves an item to a state at a time. Later states fill in the earlier ones, each time is
 * set once and never before the sent time, and nothing moves after done or cancelled.
 * @param {Desk} desk
 * @param {string} id
 * @param {string} state
 * @param {number} at
 * @returns {boolean} true when a time was set
 */
export function mark(desk, id, state, at) {
  const item = desk.items.find((i) => i.id === id);
  if (!item || !Number.isFinite(at)) return false;
  if (!isOpen(item)) return false;
  const sent = item.times.sent;
  const when = Number.isFinite(sent) && sent > at ? sent : at;
  if (state === 'cancelled') {
    item.times.cancelled = when;
    return true;
  }
  const upTo = STEPS.indexOf(/** @type {any} */ (state));
  if (upTo < 0) return false;
  let moved = false;
  for (const step of STEPS.slice(0, upTo + 1)) {
    if (!isSet(item.times[step])) {
      item.times[step] = when;
      moved = true;
    }
  }
  return moved;
}

/**
 * @param {Item} item
 * @returns {'cancelled'|'done'|'seen'|'delivered'|'sent'}
 */
export function status(item) {
  const t = item.times || /** @type {ItemTimes} */ ({});
  if (isSet(t.cancelled)) return 'cancelled';
  if (isSet(t.done)) return 'done';
  if (isSet(t.seen)) return 'seen';
  if (isSet(t.delivered)) return 'delivered';
  return 'sent';
}

/** @param {Item} item */
export function isOpen(item) {
  const t = item.times || /** @type {ItemTimes} */ ({});
  return !isSet(t.done) && !isSet(t.cancelled);
}

/**
 * Escalation of an unseen urgent item: 0 quiet, 1 grown, 2 head told.
 * @param {Desk} desk
 * @param {Item} item
 * @param {number} now
 * @returns {0|1|2}
 */
export function level(desk, item, now) {
  const signal = signalOf(desk, item.signal);
  if (!signal || !signal.sticky || !isOpen(item) || isSet(item.times.seen)) return 0;
  const waited = now - item.times.sent;
  if (waited >= desk.escalation.notifyMs) return 2;
  if (waited >= desk.escalation.growMs) return 1;
  return 0;
}

/**
 * Board position of a signal; limits after every board signal, unknown ids before all.
 * @param {Desk} desk
 * @param {string} id
 */
function rank(desk, id) {
  const at = desk.board.findIndex((s) => s.id === id);
  if (at >= 0) return at;
  return id === LIMITS_SIGNAL.id ? desk.board.length : -1;
}

/**
 * A trader's open items, most urgent first: by signal rank, then sent time; ties keep
 * creation order (the sort is stable).
 * @param {Desk} desk
 * @param {string} person
 * @returns {Item[]}
 */
export function inbox(desk, person) {
  return desk.items
    .filter((i) => i.person === person && isOpen(i))
    .map((item) => ({ item, r: rank(desk, item.signal) }))
    .sort((a, b) => a.r - b.r || a.item.times.sent - b.item.times.sent)
    .map((x) => x.item);
}

/**
 * @param {Item[]} items
 * @param {'seen'|'done'} step
 * @returns {number|null}
 */
function meanDelay(items, step) {
  const waits = items.filter((i) => isSet(i.times[step])).map((i) => /** @type {number} */ (i.times[step]) - i.times.sent);
  return waits.length ? waits.reduce((a, b) => a + b, 0) / waits.length : null;
}

/**
 * One row per trader on the desk, in desk order.
 * @param {Desk} desk
 * @param {number} now
 * @returns {SummaryRow[]}
 */
export function summary(desk, now) {
  return desk.people.map((p) => {
    const mine = desk.items.filter((i) => i.person === p.id);
    const open = mine.filter(isOpen);
    return {
      person: p.id,
      name: p.name,
      location: p.location,
      open,
      unseen: open.filter((i) => !isSet(i.times.seen)),
      headTold: open.filter((i) => level(desk, i, now) === 2),
      avgSeenMs: meanDelay(mine, 'seen'),
      avgDoneMs: meanDelay(mine, 'done'),
    };
  });
}

/**
 * The file-name slug of a desk name, shared by every file the desk offers to save.
 * @param {any} name
 * @returns {string}
 */
export function fileSlug(name) {
  const text = typeof name === 'string' && name !== '' ? name : 'desk';
  const slug = text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return slug === '' ? 'desk' : slug;
}

// ---------------------------------------------------------------- signal log and its exports


/** The signal log's columns, in file order. */
export const LOG_COLUMNS = Object.freeze([
  'Signal ID', 'Key', 'Meaning', 'From', 'To', 'Location', 'Sent (UTC)', 'Delivered (UTC)',
  'Seen (UTC)', 'Done (UTC)', 'Cancelled (UTC)', 'Seen after (s)', 'Done after (s)', 'Status',
]);

const LOG_TITLE = 'Lumora log';
const DURATIONS = new Set(['Seen after (s)', 'Done after (s)']);

// The largest time a date can hold, in either direction.
const MAX_TIME = 8.64e15;

/**
 * A formatter of ISO 8601 UTC times with milliseconds (empty when there is no usable time).
 * A log holds thousands of times within a few seconds of each other, so the text up to the
 * second is made once per second and only the milliseconds are added per time.
 * @returns {(t: any) => string}
 */
function isoTimes() {
  /** @type {Map<number, string>} */
  const seconds = new Map();
  /** @type {string[]} */
  const millis = [];
  for (let i = 0; i < 1000; i++) millis.push(String(i + 1000).slice(1) + 'Z');
  return (t) => {
    if (typeof t !== 'number' || !(Math.abs(t) <= MAX_TIME)) return '';
    const ms = Math.trunc(t);
    const second = Math.floor(ms / 1000);
    let head = seconds.get(second);
    if (head === undefined) {
      const d = new Date(second * 1000);
      if (Number.isNaN(d.getTime())) return '';
      head = d.toISOString().slice(0, -4);
      seconds.set(second, head);
    }
    return head + millis[ms - second * 1000];
  };
}

/**
 * ISO 8601 UTC with milliseconds, or empty when there is no usable time.
 * @param {any} t
 */
function isoTime(t) {
  return typeof t === 'number' && Math.abs(t) <= MAX_TIME ? new Date(t).toISOString() : '';
}

/**
 * Seconds between two relay times to one decimal, halves up; empty when either is missing.
 * @param {any} from
 * @param {any} to
 * @returns {number|''}
 */
function seconds(from, to) {
  if (typeof from !== 'number' || typeof to !== 'number' || !Number.isFinite(from) || !Number.isFinite(to)) return '';
  return Math.round((to - from) / 100) / 10 + 0;
}

/** @param {any} id */
function itemNumber(id) {
  const n = typeof id === 'string' ? Number.parseInt(id.slice(1), 10) : NaN;
  return Number.isFinite(n) ? n : Infinity;
}

/** @param {any} t */
const sentOf = (t) => (typeof t === 'number' && Number.isFinite(t) ? t : Infinity);

/**
 * The signal log, one row of 14 values per item, oldest sent first (s2 before s10 when sent
 * together). Texts everywhere except the two durations, which are numbers or empty. The desk
 * should be the log desk, whose people include the traders taken off it.
 * @param {Desk} desk
 * @returns {(string|number)[][]}
 */
export function logRows(desk) {
  const items = Array.isArray(desk.items) ? desk.items : [];
  /** @type {Map<string, Trader>} */
  const people = new Map();
  for (const p of desk.people || []) if (p && !people.has(p.id)) people.set(p.id, p);
  const isoTime = isoTimes();
  return items
    .filter((item) => item && typeof item === 'object')
    .map((item, order) => ({ item, order, sent: sentOf(item.times?.sent), n: itemNumber(item.id) }))
    .sort((a, b) => a.sent - b.sent || a.n - b.n || a.order - b.order)
    .map(({ item }) => {
      const t = item.times || /** @type {ItemTimes} */ ({});
      const signal = signalOf(desk, item.signal);
      const note = typeof item.note === 'string' && item.note !== '' ? ': ' + item.note : '';
      // A signal no longer on the board still shows which one it was.
      const meaning = (signal ? signal.label : String(item.signal ?? '')) + note;
      const who = people.get(item.person);
      return [
        String(item.id ?? ''),
        signal ? signal.key : '',
        meaning,
        String(item.from ?? HEAD),
        who ? String(who.name ?? '') : String(item.person ?? ''),
        who ? String(who.location ?? '') : '',
        isoTime(t.sent),
        isoTime(t.delivered),
        isoTime(t.seen),
        isoTime(t.done),
        isoTime(t.cancelled),
        isSet(t.seen) ? seconds(t.sent, t.seen) : '',
        isSet(t.done) ? seconds(t.sent, t.done) : '',
        status(item),
      ];
    });
}

const CSV_QUOTE = /[",\r\n]/;
// Names come from traders; a spreadsheet would run a text that starts like a formula.
const CSV_FORMULA = /^[=+\-@\t\r]/;

/** @param {any} v */
function csvValue(v) {
  if (typeof v === 'number') return String(v);
  let s = v === undefined || v === null ? '' : String(v);
  if (CSV_FORMULA.test(s)) s = "'" + s;
  return CSV_QUOTE.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

/**
 * The signal log as CSV (RFC 4180, CR LF after every line, the last included).
 * @param {Desk} desk
 * @returns {string}
 */
export function logCsv(desk) {
  const lines = [LOG_COLUMNS.map(csvValue).join(',')];
  for (const row of logRows(desk)) lines.push(row.map(csvValue).join(','));
  return lines.join('\r\n') + '\r\n';
}

/**
 * The signal log as an Excel workbook, one sheet "Signal log".
 * @param {Desk} desk
 * @param {{ title?: string }} [options]
 * @returns {Uint8Array}
 */
export function logWorkbook(desk, { title } = {}) {
  const columns = LOG_COLUMNS.map((header) => ({
    header,
    width: header.includes('UTC') ? 24 : header === 'Meaning' ? 28 : 12,
    numeric: DURATIONS.has(header),
  }));
  // Empty values write no cell at all; durations stay numbers.
  const rows = logRows(desk).map((row) => row.map((v) => (v === '' ? undefined : v)));
  const name = typeof title === 'string' && title !== '' ? title : LOG_TITLE;
  return workbook({ title: name, sheets: [table({ name: 'Signal log', columns, rows })] });
}

/**
 * File name of a log download: "lumora-log-", the desk's slug, the UTC date of `now`, and
 * the extension ("csv" or "xlsx").
 * @param {any} name desk name
 * @param {number} now epoch milliseconds
 * @param {'csv'|'xlsx'} ext
 * @returns {string}
 */
export function logFileName(name, now, ext) {
  return `lumora-log-${fileSlug(name)}-${isoTime(now).slice(0, 10)}.${ext}`;
}
