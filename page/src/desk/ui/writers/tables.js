// Drawing the console's tables and their cells: texts, status pills, signal chips and the
// row buttons. A table keeps the key of what it shows beside it and is redrawn only when a
// new model's key differs, since the page clock asks four times a second. Then only the rows
// that changed are replaced: one answer changes one trader's row, and a Remove or Cancel
// button in a row that stayed keeps its focus. A table may give its columns classes, for
// their look; a column marked `kes` holds texts that are cut to the column's width, so the
// cell carries the whole text as its title.

import { make } from './dom.js';

/**
 * @typedef {import('../models/answers.js').Cell|import('../models/grid-view.js').TraderCell} Cell
 * @typedef {import('../models/grid-view.js').Heading} Heading a heading with its short form, or with
 *   words for a column that shows none
 * @typedef {{ cls: string, cells: Cell[] }} Row
 * @typedef {readonly string[]} Columns a class for each column, '' for none
 * @typedef {{ key: string, head: string, rows: string[] }} Drawn
 */

/** What each table was last drawn with: its key, its headings' key and each row's key. */
/** @type {WeakMap<Element, Drawn>} */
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
    const key = cell.key ? [make(doc, 'kbd', { 'aria-hidden': 'true', text: cell.key })] : [];
    return make(doc, 'span', { class: 'd-cip' }, [...key, dot, cell.chip]);
  }
  if ('button' in cell) {
    return make(doc, 'button', { type: 'button', class: 'ikincil kucuk', 'data-id': cell.id, text: cell.button });
  }
  if ('trader' in cell) return traderNode(doc, cell);
  return '';
}

/**
 * A trader's name, cut to fit with the whole name as its title, then the marks and the status
 * that the stylesheet shows only when their own columns are folded away.
 * @param {Document} doc
 * @param {import('../models/grid-view.js').TraderCell} cell
 */
function traderNode(doc, cell) {
  const marks = cell.marks.map((m) => make(doc, 'span', { class: `d-iz ${m.tone}`, title: m.says }, [
    make(doc, 'span', { 'aria-hidden': 'true', text: m.mark }), make(doc, 'span', { class: 'sr', text: m.says }),
  ]));
  return make(doc, 'span', { class: 'ad-kutu' }, [
    make(doc, 'span', { class: 'ad-metin', title: cell.trader, text: cell.trader }),
    ...(marks.length ? [make(doc, 'span', { class: 'ad-izler' }, marks)] : []),
    make(doc, 'span', { class: 'ad-durum' }, [cellNode(doc, cell.status)]),
  ]);
}

/**
 * A heading cell: its text, with the short form the stylesheet shows on narrow windows (the
 * full text then read aloud only), or words read aloud for a column that shows no heading.
 * @param {Document} doc
 * @param {string|Heading} h
 * @param {string|undefined} cls
 */
function headingOf(doc, h, cls) {
  const attrs = { scope: 'col', ...classOf(cls) };
  if (typeof h === 'string') return make(doc, 'th', { ...attrs, text: h });
  if (h.hidden) return make(doc, 'th', attrs, [make(doc, 'span', { class: 'sr', text: h.hidden })]);
  if (!h.short) return make(doc, 'th', { ...attrs, text: h.text });
  return make(doc, 'th', attrs, [
    make(doc, 'span', { class: 'uzun', text: h.text }),
    make(doc, 'span', { class: 'kisa', 'aria-hidden': 'true', text: h.short }),
  ]);
}

/**
 * @param {string|undefined} cls
 * @returns {Record<string, string>}
 */
const classOf = (cls) => (cls ? { class: cls } : {});

/**
 * @param {Document} doc
 * @param {Cell} cell
 * @param {string|undefined} cls the column's class
 */
function cellOf(doc, cell, cls) {
  if (typeof cell === 'string' && cls && cls.split(' ').includes('kes')) {
    return make(doc, 'td', { class: cls, title: cell }, [make(doc, 'span', { text: cell })]);
  }
  return make(doc, 'td', classOf(cls), [cellNode(doc, cell)]);
}

/**
 * @param {Document} doc
 * @param {Row} r
 * @param {Columns} cols
 */
const rowNode = (doc, r, cols) => make(doc, 'tr', classOf(r.cls),
  r.cells.map((c, i) => cellOf(doc, c, cols[i])));

/**
 * Draws a table with one heading row and body rows, unless it already shows the model with
 * this key; rows whose content is unchanged stay as they are. True when anything was redrawn.
 * @param {HTMLElement|null} table
 * @param {readonly (string|Heading)[]} headings
 * @param {readonly Row[]} rows
 * @param {string} key equal exactly when what the table shows is the same
 * @param {Columns} [cols] the columns' classes
 * @returns {boolean}
 */
export function setRows(table, headings, rows, key, cols = []) {
  if (!table) return false;
  const before = drawn.get(table);
  if (before && before.key === key) return false;
  const doc = table.ownerDocument;
  const head = JSON.stringify([headings, cols]);
  const rowKeys = rows.map((r) => JSON.stringify([r.cls, r.cells]));
  /** @type {Element|null} */
  let thead = table.querySelector('thead');
  /** @type {Element|null} */
  let tbody = table.querySelector('tbody');
  if (!before || !thead || !tbody) {
    thead = make(doc, 'thead');
    tbody = make(doc, 'tbody');
    table.replaceChildren(thead, tbody);
  }
  const body = tbody;
  if (!before || before.head !== head || !thead.firstElementChild) {
    thead.replaceChildren(make(doc, 'tr', {}, headings.map((h, i) => headingOf(doc, h, cols[i]))));
  }
  // Rows drawn with other columns are drawn again, whatever their content.
  const old = before && before.head === head && body.children.length === before.rows.length ? before.rows : [];
  rows.forEach((r, i) => {
    if (old[i] === rowKeys[i]) return;
    const tr = rowNode(doc, r, cols);
    const at = body.children[i];
    if (at) at.replaceWith(tr);
    else body.append(tr);
  });
  while (body.children.length > rows.length) body.lastElementChild?.remove();
  drawn.set(table, { key, head, rows: rowKeys });
  return true;
}
