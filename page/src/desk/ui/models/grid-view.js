// The answers grid as the console lays it out: the rows in the order the head chose, each
// trader's cell carrying what the grid folds into it on narrow windows (the identity and
// Halvik marks, and the status), the headings with their short forms, and the line that
// points at a row that has just turned red out of view. Pure: the grid model and the desk in,
// what the writer puts on the page out.

import { level, signalOf } from '../../signal.js';

/**
 * @typedef {import('./answers.js').Grid} Grid
 * @typedef {import('./answers.js').Cell} Cell
 * @typedef {import('./answers.js').Pill} Pill
 * @typedef {import('./answers.js').Tone} Tone
 * @typedef {import('../../signal.js').Desk} Desk
 * @typedef {'attention'|'join'} Order
 * @typedef {{ mark: string, tone: Tone, says: string }} Mark a small sign with what it stands for
 * @typedef {{ trader: string, marks: Mark[], status: Pill }} TraderCell
 * @typedef {{ text: string, short?: string, hidden?: string }} Heading
 */

/** The grid's order control: its choices as stored and as shown. */
export const ORDERS = Object.freeze({ attention: 'Needs attention first', join: 'Join order' });
/** @type {Order} */
export const DEFAULT_ORDER = 'attention';

/** Where the columns are: the model's cells (answers.js) in heading order. */
export const COL = Object.freeze({ trader: 0, identity: 1, halvik: 5, status: 10, remove: 11 });

/**
 * Headings as narrow windows show them. Only those wider than what sits under them are
 * shortened; the full text stays for screen readers.
 */
const SHORT = Object.freeze({
  Identity: 'ID',
  Waiting: 'Open',
  'Not seen': 'Unseen',
  'Avg time to see': 'Avg see',
  'Avg time to done': 'Avg done',
});

/**
 * A stored order, or the default for anything else.
 * @param {unknown} v
 * @returns {Order}
 */
export const readOrder = (v) => (v === 'join' || v === 'attention' ? v : DEFAULT_ORDER);

/**
 * How much a row needs the head, by its status: red first, then ringing, then not seen yet.
 * @param {Cell} status
 */
function urgency(status) {
  const text = typeof status === 'object' && 'pill' in status ? status.pill : '';
  if (text === 'Not answering') return 0;
  if (text === 'Ringing') return 1;
  if (text === 'Not seen yet') return 2;
  return 3;
}

/**
 * The rows in the chosen order: join order as the model gives them, or those that need the
 * head first, keeping join order within each group.
 * @template {{ cells: Cell[] }} R
 * @param {readonly R[]} rows
 * @param {Order} order
 * @returns {R[]}
 */
export function orderRows(rows, order) {
  if (order === 'join') return [...rows];
  return rows.map((r, i) => ({ r, i, u: urgency(r.cells[COL.status]) }))
    .sort((a, b) => a.u - b.u || a.i - b.i)
    .map((x) => x.r);
}

/**
 * The small marks the trader's cell carries when the Identity and Halvik columns are folded
 * into it: a tick or a question mark for the identity, and an H while the add-on is linked or
 * has reported hits today (with their number). Each says in words what it stands for.
 * @param {Cell} identity
 * @param {Cell} halvik
 * @returns {Mark[]}
 */
export function marksOf(identity, halvik) {
  /** @type {Mark[]} */
  const marks = [];
  if (typeof identity === 'object' && 'pill' in identity) {
    marks.push(identity.tone === 'iyi'
      ? { mark: '✓', tone: 'iyi', says: identity.pill }
      : { mark: '?', tone: 'uyari', says: identity.pill });
  }
  if (typeof halvik === 'object' && 'pill' in halvik && halvik.pill !== 'Not linked') {
    const hits = /(\d+) hits? today/.exec(halvik.pill);
    marks.push({ mark: hits ? `H${hits[1]}` : 'H', tone: halvik.tone, says: `Halvik: ${halvik.pill}` });
  }
  return marks;
}

/**
 * A row with its trader's cell carrying the marks and the status as well.
 * @template {{ cells: Cell[] }} R
 * @param {R} row
 * @returns {R}
 */
export function foldRow(row) {
  const c = row.cells;
  const status = c[COL.status];
  /** @type {TraderCell} */
  const trader = {
    trader: typeof c[COL.trader] === 'string' ? /** @type {string} */ (c[COL.trader]) : '',
    marks: marksOf(c[COL.identity], c[COL.halvik]),
    status: typeof status === 'object' && 'pill' in status ? status : { pill: '', tone: 'notr' },
  };
  return { ...row, cells: [/** @type {any} */ (trader), ...c.slice(1)] };
}

/**
 * The headings with their short forms, and words for the Remove column, which shows none.
 * @param {readonly string[]} headings
 * @returns {Heading[]}
 */
export function gridHeadings(headings) {
  return headings.map((h, i) => {
    if (i === COL.remove && !h) return { text: '', hidden: 'Remove' };
    const short = Object.hasOwn(SHORT, h) ? SHORT[/** @type {keyof typeof SHORT} */ (h)] : undefined;
    return short ? { text: h, short } : { text: h };
  });
}

/**
 * The meaning of the signal that turned a trader's row red: the first of their open items at
 * the head's level, in the desk's order.
 * @param {Desk} desk
 * @param {string} person
 * @param {number} t
 * @returns {string|null}
 */
export function redMeaning(desk, person, t) {
  for (const item of desk.items) {
    if (item.person !== person || item.times.done != null || item.times.cancelled != null) continue;
    if (level(desk, item, t) === 2) return signalOf(desk, item.signal)?.label ?? item.signal;
  }
  return null;
}

/**
 * The traders whose rows are red now and were not at the last drawing.
 * @param {ReadonlySet<string>} before
 * @param {readonly { person: string, cls: string }[]} rows
 * @returns {string[]}
 */
export function turnedRed(before, rows) {
  return rows.filter((r) => r.cls === 'kotu' && !before.has(r.person)).map((r) => r.person);
}

/**
 * The line above the grid for a row that turned red out of view.
 * @param {string} name
 * @param {string} meaning
 */
export const redLineText = (name, meaning) => `${name} has not answered ${meaning}.`;
