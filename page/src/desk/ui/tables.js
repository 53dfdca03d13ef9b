// Drawing the console's tables and their cells: texts, status pills, signal chips and the
// row buttons. A table keeps the key of what it shows beside it and is rebuilt only when a
// new model's key differs, since the page clock asks four times a second.

import { make } from './dom.js';

/**
 * @typedef {import('./answers.js').Cell} Cell
 * @typedef {{ cls: string, cells: Cell[] }} Row
 */

/** The key each table was last drawn with. */
/** @type {WeakMap<Element, string>} */
const drawn = new WeakMap();

/**
 * One cell's content as a node or a text.
 * @param {Document} doc
 * @param {Cell} cell
 * @returns {Node|string}
 */
export function cellNode(doc, cell) {
  if (typeof cell === 'string') return cell;
  if ('pill' in cell) return make(doc, 'span', { class: `d-durum ${cell.tone}`, text: cell.pill });
  if ('chip' in cell) {
    const dot = make(doc, 'span', { class: 'd-nokta', style: `--c:${cell.colour}`, 'aria-hidden': 'true' });
    return make(doc, 'span', { class: 'd-cip' }, [dot, cell.chip]);
  }
  if ('button' in cell) {
    return make(doc, 'button', { type: 'button', class: 'ikincil kucuk', 'data-id': cell.id, text: cell.button });
  }
  return '';
}

/**
 * Draws a table with one heading row and body rows, unless it already shows the model with
 * this key. True when it was redrawn.
 * @param {HTMLElement|null} table
 * @param {readonly string[]} headings
 * @param {readonly Row[]} rows
 * @param {string} key equal exactly when what the table shows is the same
 * @returns {boolean}
 */
export function setRows(table, headings, rows, key) {
  if (!table || drawn.get(table) === key) return false;
  const doc = table.ownerDocument;
  const head = make(doc, 'thead', {}, [
    make(doc, 'tr', {}, headings.map((h) => make(doc, 'th', { scope: 'col', text: h }))),
  ]);
  const body = make(doc, 'tbody', {}, rows.map((r) => make(doc, 'tr', r.cls ? { class: r.cls } : {},
    r.cells.map((c) => make(doc, 'td', {}, [cellNode(doc, c)])))));
  table.replaceChildren(head, body);
  drawn.set(table, key);
  return true;
}
