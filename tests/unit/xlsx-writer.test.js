import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  workbook, colName, cellRef, absRange, esc, crc32, zip, STYLES,
} from '../../page/src/report/xlsx-writer.js';

const dec = new TextDecoder();

// Reads a stored ZIP the way the format lays it out, checking every header on the way.
function readZip(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  assert.equal(dv.getUint32(end, true), 0x06054b50, 'end record');
  const count = dv.getUint16(end + 10, true);
  assert.equal(dv.getUint16(end + 8, true), count);
  const dirSize = dv.getUint32(end + 12, true);
  let p = dv.getUint32(end + 16, true);
  assert.equal(p + dirSize, end, 'central directory ends at the end record');
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(dv.getUint32(p, true), 0x02014b50, 'central header');
    const flags = dv.getUint16(p + 8, true);
    const method = dv.getUint16(p + 10, true);
    const time = dv.getUint16(p + 12, true);
    const date = dv.getUint16(p + 14, true);
    const crc = dv.getUint32(p + 16, true);
    const size = dv.getUint32(p + 24, true);
    const nameLen = dv.getUint16(p + 28, true);
    const offset = dv.getUint32(p + 42, true);
    const name = dec.decode(bytes.subarray(p + 46, p + 46 + nameLen));
    assert.equal(dv.getUint32(offset, true), 0x04034b50, 'local header of ' + name);
    assert.equal(dv.getUint16(offset + 26, true), nameLen);
    assert.equal(dv.getUint32(offset + 14, true), crc, 'local CRC of ' + name);
    const data = bytes.subarray(offset + 30 + nameLen, offset + 30 + nameLen + size);
    assert.equal(crc32(data), crc, 'CRC of ' + name);
    entries.push({ name, flags, method, time, date, crc, data, text: dec.decode(data) });
    p += 46 + nameLen;
  }
  return entries;
}

const partsOf = (description) => new Map(readZip(workbook(description)).map((e) => [e.name, e.text]));
const sheetOf = (sheet) => partsOf({ sheets: [sheet] }).get('xl/worksheets/sheet1.xml');
const rowXml = (sheet, r) => {
  const m = sheet.match(new RegExp(`<row r="${r}"[^>]*?(/>|>.*?</row>)`));
  return m ? m[0] : null;
};

describe('references', () => {
  test('column letters are bijective base 26', () => {
    for (const [i, name] of [[0, 'A'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [51, 'AZ'], [52, 'BA'], [701, 'ZZ'], [702, 'AAA'], [16383, 'XFD']]) {
      assert.equal(colName(i), name, `column ${i}`);
    }
  });
  test('cell references and absolute ranges', () => {
    assert.equal(cellRef(0, 0), 'A1');
    assert.equal(cellRef(13, 5), 'N6');
    assert.equal(cellRef(26, 99), 'AA100');
    assert.equal(absRange(0, 0, 13, 5), '$A$1:$N$6');
  });
});

describe('CRC-32 and ZIP packing', () => {
  test('CRC-32 matches the ZIP format', () => {
    const enc = new TextEncoder();
    assert.equal(crc32(enc.encode('abc')), 0x352441c2);
    assert.equal(crc32(new Uint8Array(0)), 0);
    assert.equal(crc32(enc.encode('The quick brown fox jumps over the lazy dog')), 0x414fa339);
  });

  test('entries are stored with UTF-8 names, the fixed date and their CRC', () => {
    const bytes = zip([{ name: 'a.txt', data: 'abc' }, { name: 'ünï/b.bin', data: new Uint8Array([0, 255, 7]) }]);
    const entries = readZip(bytes);
    assert.deepEqual(entries.map((e) => e.name), ['a.txt', 'ünï/b.bin']);
    for (const e of entries) {
      assert.equal(e.method, 0);
      assert.equal(e.flags, 0x0800);
      assert.equal(e.time, 0);
      assert.equal(e.date, 23902);
      assert.equal(e.crc, crc32(e.data));
    }
    assert.equal(entries[0].text, 'abc');
    assert.deepEqual([...entries[1].data], [0, 255, 7]);
    // Local headers 30 + name, central 46 + name, end record 22: nothing else in the file.
    assert.equal(bytes.length, 30 + 5 + 3 + 30 + 11 + 3 + 46 + 5 + 46 + 11 + 22); // "ünï/b.bin" is 11 bytes in UTF-8
  });

  test('unzip finds the workbook archive sound, large sheets included', () => {
    const dir = mkdtempSync(join(tmpdir(), 'xlsx-zip-'));
    try {
      const file = join(dir, 'book.xlsx');
      // Large enough to be written in several pieces, with multi-byte text across them.
      const big = Array.from({ length: 4000 }, (_, i) => [`Zoë 東京 ${i}`, i, { v: i / 8, s: 'money' }]);
      const bytes = workbook({ sheets: [{ name: 'One', rows: [['a', 1]] }, { name: 'Big', rows: big }] });
      writeFileSync(file, bytes);
      const r = spawnSync('unzip', ['-t', file], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stdout + r.stderr);
      assert.match(r.stdout, /No errors detected/);
      const sheet = readZip(bytes).find((e) => e.name === 'xl/worksheets/sheet2.xml').text;
      assert.ok(sheet.length > 200000);
      assert.equal(sheet.match(/<row /g).length, 4000);
      assert.ok(sheet.includes('<row r="4000"><c r="A4000" t="inlineStr"><is><t xml:space="preserve">Zoë 東京 3999</t></is></c><c r="B4000"><v>3999</v></c><c r="C4000" s="1"><v>499.875</v></c></row>'));
      assert.ok(sheet.endsWith('</worksheet>'));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('text escaping', () => {
  test('the four XML entities, apostrophes untouched', () => {
    assert.equal(esc('a & b < c > d "e" \'f\''), 'a &amp; b &lt; c &gt; d &quot;e&quot; \'f\'');
    assert.equal(esc('plain'), 'plain');
    assert.equal(esc('tab\tline\ncr\r'), 'tab\tline\ncr\r');
  });
  test('characters XML cannot hold are dropped instead of breaking the file', () => {
    assert.equal(esc('a\u0000b\u0007c\u001fd\uffff'), 'abcd');
  });
});

describe('cells', () => {
  const cases = [
    ['zero is written as a number', 0, '<c r="A1"><v>0</v></c>'],
    ['shortest number form', 0.1, '<c r="A1"><v>0.1</v></c>'],
    ['integer', 13, '<c r="A1"><v>13</v></c>'],
    ['negative zero', -0, '<c r="A1"><v>0</v></c>'],
    ['empty text writes no cell', '', null],
    ['nothing writes no cell', null, null],
    ['not-finite number writes no cell', NaN, null],
    ['infinity writes no cell', Infinity, null],
    ['text is an inline string', 'a < b', '<c r="A1" t="inlineStr"><is><t xml:space="preserve">a &lt; b</t></is></c>'],
    ['text keeps its spaces', '  x ', '<c r="A1" t="inlineStr"><is><t xml:space="preserve">  x </t></is></c>'],
    ['styled number', { v: 2.5, s: 'header' }, '<c r="A1" s="1"><v>2.5</v></c>'],
    ['styled text puts s before t', { v: 'H', s: 'header' }, '<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">H</t></is></c>'],
    ['styled empty keeps its style', { v: '', s: 'header' }, '<c r="A1" s="1"/>'],
    ['styled nothing keeps its style', { s: 'header' }, '<c r="A1" s="1"/>'],
    ['styled empty with the default style writes nothing', { v: '', s: 'no-such-style' }, null],
    ['unstyled object with a value', { v: 'x' }, '<c r="A1" t="inlineStr"><is><t xml:space="preserve">x</t></is></c>'],
    ['styled not-finite number', { v: NaN, s: 'header' }, '<c r="A1" s="1"/>'],
    ['date serial', { date: 46325, s: 'header' }, '<c r="A1" s="1"><v>46325</v></c>'],
    ['time fraction', { time: 0.5, s: 'header' }, '<c r="A1" s="1"><v>0.5</v></c>'],
    ['styled other value is text', { v: true, s: 'header' }, '<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">true</t></is></c>'],
  ];
  for (const [what, cell, want] of cases) {
    test(what, () => {
      const row = rowXml(sheetOf({ name: 'S', rows: [[cell]] }), 1);
      assert.equal(row, want === null ? '<row r="1"/>' : `<row r="1">${want}</row>`);
    });
  }

  test('cells take their column letters; skipped cells leave gaps', () => {
    const row = rowXml(sheetOf({ name: 'S', rows: [['a', null, '', 3]] }), 1);
    assert.match(row, /<c r="A1" t="inlineStr">.*<c r="D1"><v>3<\/v><\/c><\/row>$/);
    assert.doesNotMatch(row, /r="B1"|r="C1"/);
  });
});

describe('worksheet', () => {
  test('parts come in the fixed order with no line breaks after the declaration', () => {
    const xml = sheetOf({ name: 'S', rows: [['a']], cols: [10], filter: 'A1:A1', merges: ['A1:B1'], tab: 'ABCDEF' });
    assert.ok(xml.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet'));
    assert.equal(xml.split('\n').length, 2);
    const order = ['<sheetPr>', '<dimension', '<sheetViews>', '<sheetFormatPr', '<cols>', '<sheetData>', '<autoFilter', '<mergeCells', '<pageMargins'];
    const at = order.map((tag) => xml.indexOf(tag));
    assert.ok(at.every((i) => i > 0), 'every element present');
    assert.deepEqual(at, [...at].sort((a, b) => a - b));
    assert.match(xml, /<sheetPr><tabColor rgb="FFABCDEF"\/><\/sheetPr>/);
    assert.match(xml, /<mergeCells count="1"><mergeCell ref="A1:B1"\/><\/mergeCells>/);
    assert.match(xml, /<pageMargins left="0.5" right="0.5" top="0.6" bottom="0.6" header="0.3" footer="0.3"\/>/);
    assert.match(xml, /<sheetFormatPr defaultRowHeight="15"\/>/);
  });

  test('a sheet without extras has no optional elements', () => {
    const xml = sheetOf({ name: 'S', rows: [['a']] });
    for (const tag of ['<sheetPr', '<cols', '<autoFilter', '<mergeCells', '<pane']) assert.ok(!xml.includes(tag), tag);
    assert.match(xml, /<sheetView workbookViewId="0" tabSelected="1"\/>/);
  });

  test('an empty row is still written so later rows keep their numbers', () => {
    const xml = sheetOf({ name: 'S', rows: [['a'], [], ['b']] });
    assert.equal(rowXml(xml, 2), '<row r="2"/>');
    assert.match(rowXml(xml, 3), /<c r="A3"/);
  });

  test('dimension spans the widest row and the last row', () => {
    for (const [rows, ref] of [[[], 'A1'], [[['x']], 'A1'], [[['x'], [1, 2, 3], []], 'A1:C3'], [[[], [], []], 'A1:A3']]) {
      assert.match(sheetOf({ name: 'S', rows }), new RegExp(`<dimension ref="${ref}"/>`), JSON.stringify(rows));
    }
  });

  test('frozen panes', () => {
    const cases = [
      [{ rows: 1 }, '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'],
      [{ cols: 2 }, '<pane xSplit="2" topLeftCell="C1" activePane="topRight" state="frozen"/>'],
      [{ rows: 3, cols: 1 }, '<pane xSplit="1" ySplit="3" topLeftCell="B4" activePane="bottomRight" state="frozen"/>'],
    ];
    for (const [freeze, pane] of cases) {
      const xml = sheetOf({ name: 'S', rows: [['a']], freeze });
      assert.ok(xml.includes(`<sheetView workbookViewId="0" tabSelected="1">${pane}</sheetView>`), JSON.stringify(freeze));
    }
    assert.ok(!sheetOf({ name: 'S', rows: [], freeze: { rows: 0, cols: 0 } }).includes('<pane'));
  });

  test('widths, heights and hidden gridlines', () => {
    const xml = sheetOf({ name: 'S', rows: [['a'], ['b'], ['c']], cols: [15, 12.5], heights: { 0: 30, 2: 0 }, grid: false });
    assert.match(xml, /<cols><col min="1" max="1" width="15" customWidth="1"\/><col min="2" max="2" width="12.5" customWidth="1"\/><\/cols>/);
    assert.match(rowXml(xml, 1), /^<row r="1" ht="30" customHeight="1">/);
    assert.match(rowXml(xml, 3), /^<row r="3">/);
    assert.match(xml, /<sheetView workbookViewId="0" showGridLines="0" tabSelected="1"\/>/);
  });

  test('only the first sheet is selected', () => {
    const parts = partsOf({ sheets: [{ name: 'A', rows: [] }, { name: 'B', rows: [] }] });
    assert.match(parts.get('xl/worksheets/sheet1.xml'), /tabSelected="1"/);
    assert.doesNotMatch(parts.get('xl/worksheets/sheet2.xml'), /tabSelected/);
  });
});

describe('style table', () => {
  const stylesOf = (rows) => partsOf({ sheets: [{ name: 'S', rows }] }).get('xl/styles.xml');
  const count = (xml, tag) => Number(xml.match(new RegExp(`<${tag} count="(\\d+)"`))[1]);

  test('a style used by a hundred cells gives one cell format', () => {
    const xml = stylesOf([Array.from({ length: 100 }, (_, i) => ({ v: i, s: 'header' }))]);
    assert.equal(count(xml, 'cellXfs'), 2);
  });

  test('style objects and names with the same content share one format', () => {
    const copy = JSON.parse(JSON.stringify(STYLES.header));
    const sheet = sheetOf({ name: 'S', rows: [[{ v: 1, s: 'header' }, { v: 2, s: copy }, { v: 3, s: { ...copy } }, { v: 4, s: 'headerNum' }]] });
    const ids = [...sheet.matchAll(/ s="(\d+)"/g)].map((m) => m[1]);
    assert.deepEqual(ids, ['1', '1', '1', '2']);
  });

  test('header and headerNum share their font, fill and border', () => {
    const xml = stylesOf([[{ v: 'a', s: 'header' }, { v: 'b', s: 'headerNum' }]]);
    assert.deepEqual(['fonts', 'fills', 'borders', 'cellXfs'].map((t) => count(xml, t)), [2, 3, 2, 3]);
    assert.ok(xml.includes('<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>' +
      '<fill><patternFill patternType="solid"><fgColor rgb="FFEEF1F5"/><bgColor indexed="64"/></patternFill></fill></fills>'));
    assert.ok(xml.includes('<border><left/><right/><top/><bottom style="thin"><color rgb="FFC7CDD6"/></bottom><diagonal/></border>'));
    assert.ok(xml.includes('<font><b/><sz val="10"/><color rgb="FF1F2937"/><name val="Calibri"/><family val="2"/></font>'));
    assert.ok(xml.includes('<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyFont="1"/>'));
    assert.ok(xml.includes('<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1">' +
      '<alignment horizontal="right" vertical="center" wrapText="1"/></xf>'));
    assert.ok(xml.includes('<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'));
    assert.ok(xml.includes('<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'));
    assert.ok(!xml.includes('<numFmts'));
  });

  test('number formats: built-in ids, custom ones from 164 in order of first use', () => {
    const rows = [[
      { v: 1, s: { fmt: '0.000' } }, { v: 1, s: { fmt: '#,##0' } }, { v: 1, s: { fmt: '0.00%' } },
      { v: 1, s: { fmt: 'yyyy-mm-dd' } }, { v: 1, s: { fmt: '0.000' } }, { v: 1, s: { fmt: '0' } },
    ]];
    const xml = stylesOf(rows);
    assert.match(xml, /<numFmts count="2"><numFmt numFmtId="164" formatCode="0.000"\/><numFmt numFmtId="165" formatCode="yyyy-mm-dd"\/><\/numFmts>/);
    const fmts = [...xml.matchAll(/<xf numFmtId="(\d+)"[^>]*xfId="0"/g)].map((m) => m[1]);
    assert.deepEqual(fmts, ['0', '164', '3', '10', '165', '1']);
    assert.match(xml, /<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" applyFont="1"\/>/);
  });

  test('fonts, thick left borders and alignment from a style object', () => {
    const xml = stylesOf([[{ v: 'x', s: { font: { b: true, i: true, sz: 14, color: 'FF0000' }, border: { left: '3B82F6', top: '111111' }, align: { h: 'left', indent: 2 } } }]]);
    assert.ok(xml.includes('<font><b/><i/><sz val="14"/><color rgb="FFFF0000"/><name val="Calibri"/><family val="2"/></font>'));
    assert.ok(xml.includes('<border><left style="thick"><color rgb="FF3B82F6"/></left><right/><top style="thin"><color rgb="FF111111"/></top><bottom/><diagonal/></border>'));
    assert.ok(xml.includes('<alignment horizontal="left" indent="2"/>'));
  });

  test('every named style can be written', () => {
    const names = Object.keys(STYLES);
    for (const n of ['header', 'headerNum', 'text', 'section', 'totalText', 'totalPnl2', 'kpiValue', 'date', 'bad', 'label']) {
      assert.ok(names.includes(n), n);
    }
    const xml = sheetOf({ name: 'S', rows: [names.map((s) => ({ v: 1, s }))] });
    assert.equal(rowXml(xml, 1).match(/<c /g).length, names.length);
    assert.throws(() => { STYLES.header.fill = '000000'; });
  });
});

describe('workbook parts', () => {
  test('part order, content types and relationships', () => {
    const entries = readZip(workbook({ sheets: Array.from({ length: 11 }, (_, i) => ({ name: `S${i + 1}`, rows: [] })) }));
    assert.deepEqual(entries.map((e) => e.name).slice(0, 9), [
      '[Content_Types].xml', '_rels/.rels', 'docProps/core.xml', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels',
      'xl/styles.xml', 'xl/worksheets/sheet1.xml', 'xl/worksheets/sheet10.xml', 'xl/worksheets/sheet11.xml',
    ]);
    const parts = new Map(entries.map((e) => [e.name, e.text]));
    const types = parts.get('[Content_Types].xml');
    assert.ok(types.includes('<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'));
    const overrides = [...types.matchAll(/PartName="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(overrides, ['/xl/workbook.xml', '/xl/styles.xml', ...Array.from({ length: 11 }, (_, i) => `/xl/worksheets/sheet${i + 1}.xml`), '/docProps/core.xml']);
    const bookRels = parts.get('xl/_rels/workbook.xml.rels');
    assert.match(bookRels, /Id="rId11" Type="http:\/\/schemas.openxmlformats.org\/officeDocument\/2006\/relationships\/worksheet" Target="worksheets\/sheet11.xml"/);
    assert.match(bookRels, /Id="rId12" Type="http:\/\/schemas.openxmlformats.org\/officeDocument\/2006\/relationships\/styles" Target="styles.xml"/);
    const rels = parts.get('_rels/.rels');
    assert.match(rels, /Id="rId1" Type="http:\/\/schemas.openxmlformats.org\/officeDocument\/2006\/relationships\/officeDocument" Target="xl\/workbook.xml"/);
    assert.match(rels, /Id="rId2" Type="http:\/\/schemas.openxmlformats.org\/package\/2006\/relationships\/metadata\/core-properties" Target="docProps\/core.xml"/);
    assert.match(parts.get('xl/workbook.xml'), /<bookViews><workbookView activeTab="0"\/><\/bookViews><sheets><sheet name="S1" sheetId="1" r:id="rId1"\/>/);
  });

  test('core properties: default title and fixed creation time, or the ones given', () => {
    const core = partsOf({ sheets: [] }).get('docProps/core.xml');
    assert.ok(core.includes('<dc:title>Tarvel Markets</dc:title><dc:creator>Tarvel Markets</dc:creator><dcterms:created xsi:type="dcterms:W3CDTF">2026-10-30T00:00:00Z</dcterms:created>'));
    const mine = partsOf({ title: 'R&D "desk" log', created: '2027-01-02T03:04:05Z', sheets: [] }).get('docProps/core.xml');
    assert.ok(mine.includes('<dc:title>R&amp;D &quot;desk&quot; log</dc:title>'));
    assert.ok(mine.includes('>2027-01-02T03:04:05Z</dcterms:created>'));
  });

  test('a 40-character sheet name is cut to 31 in the tab list and the filter name', () => {
    const long = 'Signal log of the London FX desk, Q4 202';
    assert.equal(long.length, 40);
    const book = partsOf({ sheets: [{ name: long, rows: [['a'], ['b']], filter: 'A1:A2' }] }).get('xl/workbook.xml');
    const cut = long.slice(0, 31);
    assert.ok(book.includes(`<sheet name="${cut}" sheetId="1" r:id="rId1"/>`));
    assert.ok(book.includes(`<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'${cut}'!$A$1:$A$2</definedName></definedNames>`));
  });

  test('filter names: apostrophes doubled, text escaped, one per filtered sheet', () => {
    const book = partsOf({ sheets: [
      { name: 'Plain', rows: [] },
      { name: "Ann's <desk>", rows: [['a']], filter: 'B2:AA10' },
    ] }).get('xl/workbook.xml');
    assert.ok(book.includes('<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">\'Ann\'\'s &lt;desk&gt;\'!$B$2:$AA$10</definedName>'));
    assert.equal(book.match(/<definedName /g).length, 1);
    assert.ok(!partsOf({ sheets: [{ name: 'x', rows: [] }] }).get('xl/workbook.xml').includes('definedNames'));
  });

  test('the same description gives the same bytes', () => {
    const d = () => ({ title: 'T', sheets: [{ name: 'S', rows: [['a', 1, { v: 2, s: 'pnl' }], [], [{ date: 45000, s: 'date' }]], cols: [12], freeze: { rows: 1 }, filter: 'A1:C3' }] });
    assert.deepEqual(workbook(d()), workbook(d()));
  });

  test('odd descriptions do not throw', () => {
    for (const d of [{}, { sheets: null }, { sheets: [null] }, { sheets: [{ name: 'S', rows: [null, 'x', [undefined, {}, [], () => 1]] }] }, { sheets: [{ rows: [[1]], cols: [NaN, -1, 5], heights: [30], freeze: { rows: -2 } }] }]) {
      assert.ok(workbook(d) instanceof Uint8Array);
    }
  });
});

// openpyxl reads the file the way a spreadsheet program does; it checks more than a regex can.
test('openpyxl reads back cells, styles, panes, merges and widths', () => {
  const dir = mkdtempSync(join(tmpdir(), 'xlsx-openpyxl-'));
  try {
    const file = join(dir, 'book.xlsx');
    writeFileSync(file, workbook({
      title: 'Check',
      sheets: [
        {
          name: 'Data & more',
          rows: [
            [{ v: 'Name', s: 'header' }, { v: 'Amount', s: 'headerNum' }, { v: 'Day', s: 'header' }],
            ['Smith, J', 0, { date: 46325, s: 'date' }],
            [],
            ['a\u0001b', { v: 1234.5, s: 'money' }, { v: -3, s: 'pnl' }],
          ],
          cols: [20, 12.5, 14],
          heights: { 0: 30 },
          freeze: { rows: 1, cols: 1 },
          filter: 'A1:C4',
          tab: '0A0B0C',
          grid: false,
          merges: ['A6:C6'],
        },
        { name: 'Second', rows: [[1, 2]] },
      ],
    }));
    const py = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
h = ws['A1']; m = ws['B4']; d = ws['C2']
print(json.dumps({
  'sheets': wb.sheetnames, 'title': wb.properties.title, 'creator': wb.properties.creator,
  'values': [[c.value if not hasattr(c.value, 'isoformat') else c.value.isoformat() for c in row] for row in ws.iter_rows(min_row=1, max_row=4, max_col=3)],
  'freeze': ws.freeze_panes, 'filter': ws.auto_filter.ref, 'tab': ws.sheet_properties.tabColor.rgb,
  'grid': ws.sheet_view.showGridLines, 'merges': [str(r) for r in ws.merged_cells.ranges],
  'widths': [ws.column_dimensions[c].width for c in 'ABC'], 'height': ws.row_dimensions[1].height,
  'hbold': h.font.b, 'hfill': h.fill.fgColor.rgb, 'hborder': h.border.bottom.color.rgb, 'hwrap': h.alignment.wrap_text,
  'numAlign': ws['B1'].alignment.horizontal, 'moneyFmt': m.number_format, 'dateFmt': d.number_format, 'pnlFmt': ws['C4'].number_format,
}))`;
    const r = spawnSync('/usr/bin/python3', ['-c', py, file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const got = JSON.parse(r.stdout);
    assert.deepEqual(got.sheets, ['Data & more', 'Second']);
    assert.equal(got.title, 'Check');
    assert.equal(got.creator, 'Tarvel Markets');
    assert.deepEqual(got.values, [
      ['Name', 'Amount', 'Day'],
      ['Smith, J', 0, '2026-10-30T00:00:00'],
      [null, null, null],
      ['ab', 1234.5, -3],
    ]);
    assert.equal(got.freeze, 'B2');
    assert.equal(got.filter, 'A1:C4');
    assert.equal(got.tab, 'FF0A0B0C');
    assert.equal(got.grid, false);
    assert.deepEqual(got.merges, ['A6:C6']);
    assert.deepEqual(got.widths, [20, 12.5, 14]);
    assert.equal(got.height, 30);
    assert.equal(got.hbold, true);
    assert.equal(got.hfill, 'FFEEF1F5');
    assert.equal(got.hborder, 'FFC7CDD6');
    assert.equal(got.hwrap, true);
    assert.equal(got.numAlign, 'right');
    assert.equal(got.moneyFmt, '#,##0.00');
    assert.equal(got.dateFmt, 'yyyy-mm-dd');
    assert.equal(got.pnlFmt, '#,##0;[Red]-#,##0');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
