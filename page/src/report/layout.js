// Lays a tidy data table out as a sheet for the XLSX writer: styled header frozen at the
// top, auto filter over header and data, widths that fit each header and its filter button.

import { cellRef } from './xlsx-writer.js';

/**
 * @typedef {import('./xlsx-writer.js').Sheet} Sheet
 * @typedef {import('./xlsx-writer.js').Cell} Cell
 * @typedef {{ header: string, width?: number, numeric?: boolean, style?: string }} Column
 */

const DEFAULT_WIDTH = 14;
// Room for the filter button beside the header text.
const FILTER_ROOM = 5;
const HEADER_HEIGHT = 30;
const TAB = 'C7CDD6';

/** @type {Record<string, string>} */
const TOTAL_STYLE = { pnl: 'totalPnl', pnl2: 'totalPnl2', money: 'totalPnl2', int: 'totalInt' };

/**
 * Width of a column: its own width, or more when the header needs it.
 * @param {Column} col
 */
function widthOf(col) {
  const own = typeof col.width === 'number' && Number.isFinite(col.width) ? col.width : DEFAULT_WIDTH;
  const chars = [...String(col.header ?? '')].length;
  // Integer arithmetic: 20 * 1.05 in floating point is just over 21 and would round up to 22.
  const needed = Math.ceil((chars * 105) / 100) + FILTER_ROOM;
  return Math.max(own, needed);
}

/**
 * One data value as a cell: ready cells stay as they are, date cells take the column's style.
 * @param {any} value
 * @param {Column} col
 * @returns {Cell}
 */
function dataCell(value, col) {
  if (value && typeof value === 'object') {
    if ('date' in value || 'time' in value) return col.style ? { ...value, s: col.style } : value;
    return value;
  }
  return { v: value, s: col.style };
}

/**
 * A sheet description for a table of columns and rows of plain values.
 * @param {{ name: string, columns: Column[], rows: any[][], total?: any[], title?: string }} table
 * @returns {Sheet}
 */
export function table({ name, columns, rows, total, title }) {
  const cols = Array.isArray(columns) ? columns : [];
  const data = Array.isArray(rows) ? rows : [];
  /** @type {Cell[][]} */
  const out = [];
  if (title != null && title !== '') out.push([{ v: title, s: 'section' }], []);
  const headerRow = out.length;

  out.push(cols.map((c) => ({ v: c.header, s: c.numeric ? 'headerNum' : 'header' })));
  for (const row of data) {
    const values = Array.isArray(row) ? row : [];
    out.push(cols.map((c, i) => dataCell(values[i], c)));
  }
  const lastData = out.length - 1;

  // Totals are values like the data's, styled as totals.
  if (Array.isArray(total)) {
    out.push(cols.map((c, i) => {
      const s = i > 0 && c.style && Object.hasOwn(TOTAL_STYLE, c.style) ? TOTAL_STYLE[c.style] : 'totalText';
      return dataCell(total[i], { header: c.header, style: s });
    }));
  }

  /** @type {Sheet} */
  const sheet = {
    name,
    rows: out,
    cols: cols.map(widthOf),
    heights: { [headerRow]: HEADER_HEIGHT },
    freeze: { rows: headerRow + 1 },
    tab: TAB,
  };
  if (data.length > 0 && cols.length > 0) sheet.filter = cellRef(0, headerRow) + ':' + cellRef(cols.length - 1, lastData);
  return sheet;
}
