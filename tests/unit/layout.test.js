import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { table } from '../../page/src/report/layout.js';
import { workbook } from '../../page/src/report/xlsx-writer.js';

const cols14 = Array.from({ length: 14 }, (_, i) => ({ header: `C${i + 1}` }));

describe('table', () => {
  test('column widths leave room for the header and its filter button', () => {
    const cases = [
      [{ header: 'Status', width: 12 }, 12],
      [{ header: 'Seen after (s)', width: 12 }, 20],
      [{ header: 'Signal ID', width: 12 }, 15],
      [{ header: 'Location', width: 12 }, 14],
      [{ header: 'Delivered (UTC)', width: 24 }, 24],
      [{ header: 'Key' }, 14],
      // 20 characters: exactly 21 after widening, not 22 as floating point would round it.
      [{ header: 'abcdefghijklmnopqrst', width: 1 }, 26],
      [{ header: '', width: 3 }, 5],
    ];
    for (const [col, width] of cases) {
      assert.equal(table({ name: 'T', columns: [col], rows: [] }).cols[0], width, col.header);
    }
  });

  test('header row: styled, 30 points high, frozen; tab colour', () => {
    const sheet = table({ name: 'Log', columns: [{ header: 'Name' }, { header: 'Count', numeric: true }], rows: [['a', 1]] });
    assert.equal(sheet.name, 'Log');
    assert.deepEqual(sheet.rows[0], [{ v: 'Name', s: 'header' }, { v: 'Count', s: 'headerNum' }]);
    assert.deepEqual(sheet.heights, { 0: 30 });
    assert.deepEqual(sheet.freeze, { rows: 1 });
    assert.equal(sheet.tab, 'C7CDD6');
    assert.equal(sheet.grid, undefined);
  });

  test('auto filter covers header and data; none without data rows', () => {
    const rows = Array.from({ length: 5 }, (_, r) => cols14.map((_, c) => r * 14 + c));
    assert.equal(table({ name: 'T', columns: cols14, rows }).filter, 'A1:N6');
    const empty = table({ name: 'T', columns: cols14, rows: [] });
    assert.equal(empty.filter, undefined);
    assert.deepEqual(empty.freeze, { rows: 1 });
    assert.equal(empty.rows.length, 1);
  });

  test('data values take the column style; ready cells stay, date cells take the style', () => {
    const columns = [{ header: 'A' }, { header: 'B', style: 'int' }, { header: 'C', style: 'date' }];
    const ready = { v: 'x', s: 'bad' };
    const sheet = table({ name: 'T', columns, rows: [[0, 5, { date: 46000 }], ['', null, { date: 46001, s: 'time' }], [ready]] });
    assert.deepEqual(sheet.rows[1], [{ v: 0, s: undefined }, { v: 5, s: 'int' }, { date: 46000, s: 'date' }]);
    assert.deepEqual(sheet.rows[2], [{ v: '', s: undefined }, { v: null, s: 'int' }, { date: 46001, s: 'date' }]);
    assert.equal(sheet.rows[3][0], ready);
    // Written: 0 is a number, an empty value in an unstyled column writes no cell.
    const xml = new TextDecoder().decode(workbook({ sheets: [sheet] }));
    assert.match(xml, /<c r="A2"><v>0<\/v><\/c>/);
    assert.doesNotMatch(xml, /<c r="A3"/);
    assert.match(xml, /<c r="B3" s="\d+"\/>/);
  });

  test('a title moves everything down two rows', () => {
    const sheet = table({ name: 'T', title: 'Desk report', columns: [{ header: 'A' }, { header: 'B' }], rows: [[1, 2], [3, 4]] });
    assert.deepEqual(sheet.rows[0], [{ v: 'Desk report', s: 'section' }]);
    assert.deepEqual(sheet.rows[1], []);
    assert.deepEqual(sheet.rows[2], [{ v: 'A', s: 'header' }, { v: 'B', s: 'header' }]);
    assert.deepEqual(sheet.freeze, { rows: 3 });
    assert.deepEqual(sheet.heights, { 2: 30 });
    assert.equal(sheet.filter, 'A3:B5');
  });

  test('a totals row follows the data, outside the filter, styled by column', () => {
    const columns = [
      { header: 'Trader' }, { header: 'Trades', style: 'int' }, { header: 'PnL', style: 'pnl' },
      { header: 'PnL2', style: 'pnl2' }, { header: 'Cash', style: 'money' }, { header: 'Note', style: 'text' }, { header: 'X', style: 'constructor' },
    ];
    const sheet = table({ name: 'T', columns, rows: [['a', 1, 2, 3, 4, 'n', 5]], total: ['Total', 1, 2, undefined, 4] });
    assert.deepEqual(sheet.rows[2], [
      { v: 'Total', s: 'totalText' }, { v: 1, s: 'totalInt' }, { v: 2, s: 'totalPnl' },
      { v: undefined, s: 'totalPnl2' }, { v: 4, s: 'totalPnl2' }, { v: undefined, s: 'totalText' }, { v: undefined, s: 'totalText' },
    ]);
    assert.equal(sheet.filter, 'A1:G2');
    // The missing totals are written as empty styled cells.
    const xml = new TextDecoder().decode(workbook({ sheets: [sheet] }));
    assert.match(xml, /<c r="D3" s="\d+"\/>/);
  });

  test('totals may be date cells or ready cells, like data values', () => {
    const columns = [{ header: 'Trader' }, { header: 'Last day', style: 'date' }, { header: 'PnL', style: 'pnl' }];
    const ready = { v: 'n/a', s: 'muted' };
    const sheet = table({ name: 'T', columns, rows: [['a', { date: 46000 }, 1]], total: ['Total', { date: 46001 }, ready] });
    assert.deepEqual(sheet.rows[2], [{ v: 'Total', s: 'totalText' }, { date: 46001, s: 'totalText' }, ready]);
    const xml = new TextDecoder().decode(workbook({ sheets: [sheet] }));
    assert.match(xml, /<c r="B3" s="\d+"><v>46001<\/v><\/c>/);
    assert.doesNotMatch(xml, /object Object/);
  });
});
