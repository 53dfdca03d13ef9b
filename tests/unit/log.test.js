import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  BOARD, createDesk, LOG_COLUMNS, logRows, logCsv, logWorkbook, logFileName,
} from '../../page/src/desk/signal.js';
import { emptyLive, apply, logDesk } from '../../page/src/desk/live.js';
import { emptyPolicy } from '../../page/src/desk/limits.js';

const T = Date.UTC(2026, 0, 6, 9, 30, 0); // 2026-01-06T09:30:00.000Z
const iso = (t) => new Date(t).toISOString();
const COL = Object.fromEntries(LOG_COLUMNS.map((c, i) => [c, i]));

const A = 'a1a1a1a1a1a1a1a1';
const B = 'b2b2b2b2b2b2b2b2';
const GONE = 'c3c3c3c3c3c3c3c3';

/** A small desk with one item of each kind the log must show. */
function fixtureDesk() {
  const board = BOARD.map((s) => (s.id === 'go' ? { ...s, label: 'Go "now"' } : { ...s }));
  const desk = createDesk(board, [
    { id: A, name: 'Smith, J', location: 'London' },
    { id: B, name: 'Zoë 東京', location: 'Tokyo' },
    // Taken off the desk: the log desk lists former traders after the current ones.
    { id: GONE, name: 'Ada Former', location: 'Paris' },
  ]);
  desk.items.push(
    { id: 's10', signal: 'risk', person: A, from: 'Head of desk', times: { sent: T, delivered: T + 300, seen: T + 1250, done: T + 20000 } },
    { id: 's9', signal: 'call', person: B, from: 'Head of desk', times: { sent: T, delivered: T + 100, cancelled: T + 3000 } },
    { id: 's2', signal: 'go', person: GONE, from: 'Head of desk', times: { sent: T - 5000, delivered: null, seen: T - 5000, done: T - 5000 + 1249 } },
    { id: 's11', signal: 'limits', person: A, from: 'Head of desk', q: 7, note: 'Max lot 2, daily loss 500', times: { sent: T + 10 } },
    { id: 's12', signal: 'limits', person: B, from: 'Head of desk', note: '', times: { sent: T + 20, delivered: T + 20 } },
    { id: 's13', signal: 'square', person: 'ffffffffffffffff', from: 'Head of desk', times: { sent: T + 30 } },
  );
  return desk;
}

describe('log rows', () => {
  test('columns in file order', () => {
    assert.deepEqual([...LOG_COLUMNS], [
      'Signal ID', 'Key', 'Meaning', 'From', 'To', 'Location', 'Sent (UTC)', 'Delivered (UTC)',
      'Seen (UTC)', 'Done (UTC)', 'Cancelled (UTC)', 'Seen after (s)', 'Done after (s)', 'Status',
    ]);
  });

  test('one row per item, oldest first, s9 before s10 when sent together', () => {
    const rows = logRows(fixtureDesk());
    assert.deepEqual(rows.map((r) => r[0]), ['s2', 's9', 's10', 's11', 's12', 's13']);
    for (const r of rows) assert.equal(r.length, 14);
  });

  test('each kind of item', () => {
    const rows = new Map(logRows(fixtureDesk()).map((r) => [r[0], r]));
    assert.deepEqual(rows.get('s10'), [
      's10', '1', 'Cut risk now', 'Head of desk', 'Smith, J', 'London', iso(T), iso(T + 300),
      iso(T + 1250), iso(T + 20000), '', 1.3, 20, 'done',
    ]);
    // Delivered, then cancelled: status cancelled, seen and done empty.
    assert.deepEqual(rows.get('s9'), [
      's9', '2', 'Call me', 'Head of desk', 'Zoë 東京', 'Tokyo', iso(T), iso(T + 100), '', '', iso(T + 3000), '', '', 'cancelled',
    ]);
    // A former trader keeps name and location; a seen time equal to sent is a duration of 0.
    assert.deepEqual(rows.get('s2').slice(2, 14), [
      'Go "now"', 'Head of desk', 'Ada Former', 'Paris', iso(T - 5000), '', iso(T - 5000), iso(T - 3751), '', 0, 1.2, 'done',
    ]);
    assert.deepEqual(rows.get('s11').slice(1, 3), ['L', 'New limits: Max lot 2, daily loss 500']);
    assert.deepEqual(rows.get('s12').slice(1, 3), ['L', 'New limits']);
    assert.equal(rows.get('s12')[13], 'delivered');
    // Nobody by that id: the id stands in for the name, the location is empty.
    assert.deepEqual(rows.get('s13').slice(4, 6), ['ffffffffffffffff', '']);
    assert.equal(rows.get('s13')[13], 'sent');
  });

  test('times are 24-character UTC texts with milliseconds', () => {
    for (const row of logRows(fixtureDesk())) {
      for (const c of ['Sent (UTC)', 'Delivered (UTC)', 'Seen (UTC)', 'Done (UTC)', 'Cancelled (UTC)']) {
        const v = row[COL[c]];
        assert.ok(v === '' || /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(v), `${row[0]} ${c}: ${v}`);
      }
    }
  });

  test('times read the same as the platform\'s own ISO form', () => {
    const times = [0, 1, -1, 999, 1000, -1001, 1.7, -1.5, T, T + 86399999, Date.UTC(1969, 11, 31, 23, 59, 59, 999),
      Date.UTC(2000, 1, 29, 12), Date.UTC(10000, 0, 1), -62198755200000, 8.64e15, -8.64e15];
    const desk = createDesk();
    times.forEach((t, i) => desk.items.push({ id: `s${i + 1}`, signal: 'risk', person: A, from: 'Head of desk', times: { sent: t } }));
    const got = new Map(logRows(desk).map((r) => [r[0], r[COL['Sent (UTC)']]]));
    times.forEach((t, i) => assert.equal(got.get(`s${i + 1}`), new Date(t).toISOString(), String(t)));
    // Times no date can hold, or no number at all, are left empty.
    const odd = createDesk();
    [8.64e15 + 1, NaN, Infinity, '5', null].forEach((t, i) => odd.items.push({ id: `s${i + 1}`, signal: 'risk', person: A, from: 'Head of desk', times: { sent: t } }));
    for (const row of logRows(odd)) assert.equal(row[COL['Sent (UTC)']], '');
  });

  test('durations: tenths of a second, halves rounded up', () => {
    const cases = [[1250, 1.3], [1249, 1.2], [20000, 20], [0, 0], [50, 0.1], [49, 0], [150, 0.2], [2500, 2.5], [13149, 13.1], [65000, 65], [999, 1]];
    const desk = createDesk();
    cases.forEach(([ms], i) => desk.items.push({ id: `s${i + 1}`, signal: 'risk', person: A, from: 'Head of desk', times: { sent: T + i, seen: T + i + ms, done: T + i + ms } }));
    const rows = logRows(desk);
    cases.forEach(([ms, want], i) => {
      assert.equal(rows[i][COL['Seen after (s)']], want, `${ms} ms`);
      assert.equal(rows[i][COL['Done after (s)']], want, `${ms} ms`);
    });
  });

  test('items for a trader taken off a replayed desk keep the trader\'s name', () => {
    const live = emptyLive();
    let q = 0;
    const rec = (ev, ts, head = true) => apply(live, { q: ++q, ts, ev, head, signer: null });
    assert.ok(rec({ t: 'join', id: A, name: 'Ann', location: 'London' }, T, false));
    assert.ok(rec({ t: 'join', id: GONE, name: 'Bob', location: 'Paris' }, T + 1, false));
    assert.ok(rec({ t: 'send', signal: 'risk', items: [{ id: 's1', person: A }, { id: 's2', person: GONE }] }, T + 2));
    assert.ok(rec({ t: 'mark', item: 's2', state: 'delivered', by: GONE }, T + 1002, false));
    assert.ok(rec({ t: 'policy', policy: emptyPolicy(), items: [{ id: 's3', person: A, note: 'Max lot 1' }] }, T + 3000));
    assert.ok(rec({ t: 'remove', id: GONE }, T + 5000));
    const rows = logRows(logDesk(live));
    assert.deepEqual(rows.map((r) => [r[0], r[1], r[2], r[4], r[5], r[13]]), [
      ['s1', '1', 'Cut risk now', 'Ann', 'London', 'sent'],
      ['s2', '1', 'Cut risk now', 'Bob', 'Paris', 'cancelled'],
      ['s3', 'L', 'New limits: Max lot 1', 'Ann', 'London', 'sent'],
    ]);
    assert.equal(rows[1][COL['Delivered (UTC)']], iso(T + 1002));
    assert.equal(rows[1][COL['Cancelled (UTC)']], iso(T + 5000));
  });

  test('an item whose signal is gone from the board shows the signal id as its meaning', () => {
    const desk = createDesk();
    desk.items.push({ id: 's1', signal: 'retired', person: A, from: 'Head of desk', times: { sent: T } });
    assert.deepEqual(logRows(desk)[0].slice(0, 3), ['s1', '', 'retired']);
  });
});

describe('log CSV', () => {
  test('header line, CR LF after every line, quoting only where needed', () => {
    const csv = logCsv(fixtureDesk());
    const lines = csv.split('\r\n');
    assert.equal(lines.pop(), '', 'the last line ends with CR LF too');
    assert.equal(lines.length, 7);
    assert.equal(lines[0], LOG_COLUMNS.join(','));
    assert.ok(!csv.replace(/\r\n/g, '').includes('\n'));
    assert.equal(lines[1], `s2,3,"Go ""now""",Head of desk,Ada Former,Paris,${iso(T - 5000)},,${iso(T - 5000)},${iso(T - 3751)},,0,1.2,done`);
    assert.equal(lines[3], `s10,1,Cut risk now,Head of desk,"Smith, J",London,${iso(T)},${iso(T + 300)},${iso(T + 1250)},${iso(T + 20000)},,1.3,20,done`);
    assert.equal(lines[4].split(',')[2], '"New limits: Max lot 2');
    assert.ok(!csv.startsWith('\uFEFF'));
  });

  test('line breaks and quotes inside a value are kept inside quotes', () => {
    const desk = createDesk(undefined, [{ id: A, name: 'a\r\nb "c"', location: 'x' }]);
    desk.items.push({ id: 's1', signal: 'risk', person: A, from: 'Head of desk', times: { sent: T } });
    assert.equal(logCsv(desk).split('\r\n')[1].split(',').slice(3, 5).join(','), 'Head of desk,"a');
    assert.match(logCsv(desk), /,"a\r\nb ""c""",x,/);
  });

  test('a text that a spreadsheet would read as a formula is kept as text', () => {
    const cases = [
      ['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
      ['+1', "'+1"],
      ['-2', "'-2"],
      ['@SUM(A1)', "'@SUM(A1)"],
      ['\tx', "'\tx"],
      ['a=b', 'a=b'],
    ];
    for (const [name, want] of cases) {
      const desk = createDesk(undefined, [{ id: A, name, location: 'x' }]);
      desk.items.push({ id: 's1', signal: 'risk', person: A, from: 'Head of desk', times: { sent: T, seen: T } });
      const line = logCsv(desk).split('\r\n')[1];
      assert.ok(line.startsWith(`s1,1,Cut risk now,Head of desk,${want},x,`), line);
      assert.ok(line.endsWith(',0,,seen'), 'numbers are not touched');
    }
  });

  test('an empty log is just the header line', () => {
    assert.equal(logCsv(createDesk()), LOG_COLUMNS.join(',') + '\r\n');
  });
});

describe('log file names', () => {
  test('slug of the desk name and the UTC date', () => {
    const jan6 = Date.UTC(2026, 0, 6, 23, 59);
    const cases = [
      ['London FX', 'csv', 'lumora-log-london-fx-2026-01-06.csv'],
      ['London FX', 'xlsx', 'lumora-log-london-fx-2026-01-06.xlsx'],
      ['', 'csv', 'lumora-log-desk-2026-01-06.csv'],
      ['  ***  ', 'xlsx', 'lumora-log-desk-2026-01-06.xlsx'],
      ['--Ørsted & Co. 2--', 'csv', 'lumora-log-rsted-co-2-2026-01-06.csv'],
    ];
    for (const [name, ext, want] of cases) assert.equal(logFileName(name, jan6, ext), want, name);
  });
});

// ----------------------------------------------------------------- the workbook

const dec = new TextDecoder();
/** Parts of a stored ZIP, by name, read from its central directory. */
function parts(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  const out = new Map();
  let p = dv.getUint32(end + 16, true);
  for (let i = 0; i < dv.getUint16(end + 10, true); i++) {
    const size = dv.getUint32(p + 24, true);
    const nameLen = dv.getUint16(p + 28, true);
    const offset = dv.getUint32(p + 42, true);
    const name = dec.decode(bytes.subarray(p + 46, p + 46 + nameLen));
    out.set(name, dec.decode(bytes.subarray(offset + 30 + nameLen, offset + 30 + nameLen + size)));
    p += 46 + nameLen;
  }
  return out;
}

/** A desk with n items, sent one second apart, every other one answered. */
function deskOf(n) {
  const desk = createDesk(undefined, [{ id: A, name: 'Ann', location: 'London' }]);
  for (let i = 1; i <= n; i++) {
    const sent = T + i * 1000;
    desk.items.push({ id: `s${i}`, signal: 'risk', person: A, from: 'Head of desk', times: i % 2 ? { sent } : { sent, delivered: sent, seen: sent + 400, done: sent + 400 } });
  }
  return desk;
}

describe('log workbook', () => {
  test('seven parts, one sheet laid out for the log', () => {
    const p = parts(logWorkbook(deskOf(10)));
    assert.deepEqual([...p.keys()], [
      '[Content_Types].xml', '_rels/.rels', 'docProps/core.xml', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/worksheets/sheet1.xml',
    ]);
    const sheet = p.get('xl/worksheets/sheet1.xml');
    const widths = [...sheet.matchAll(/<col min="\d+" max="\d+" width="([\d.]+)"/g)].map((m) => Number(m[1]));
    assert.deepEqual(widths, [15, 12, 28, 12, 12, 14, 24, 24, 24, 24, 24, 20, 20, 12]);
    assert.match(sheet, /<row r="1" ht="30" customHeight="1">/);
    assert.match(sheet, /<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"\/>/);
    assert.match(sheet, /<autoFilter ref="A1:N11"\/>/);
    assert.match(sheet, /<tabColor rgb="FFC7CDD6"\/>/);
    assert.doesNotMatch(sheet, /showGridLines/);
    assert.match(p.get('xl/workbook.xml'), /<sheet name="Signal log" sheetId="1" r:id="rId1"\/><\/sheets><definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'Signal log'!\$A\$1:\$N\$11<\/definedName>/);
    const styles = p.get('xl/styles.xml');
    assert.deepEqual(['fonts', 'fills', 'borders', 'cellXfs'].map((t) => Number(styles.match(new RegExp(`<${t} count="(\\d+)"`))[1])), [2, 3, 2, 3]);
  });

  test('header cells styled, data cells unstyled; empty values write no cell, 0 does', () => {
    const desk = createDesk(undefined, [{ id: A, name: 'Ann', location: '' }]);
    desk.items.push({ id: 's1', signal: 'risk', person: A, from: 'Head of desk', times: { sent: T, seen: T } });
    const sheet = parts(logWorkbook(desk)).get('xl/worksheets/sheet1.xml');
    const header = sheet.match(/<row r="1".*?<\/row>/)[0];
    const styleOf = [...header.matchAll(/<c r="([A-Z]+)1" s="(\d)"/g)].map((m) => m[2]);
    assert.deepEqual(styleOf, ['1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '2', '2', '1']);
    const data = sheet.match(/<row r="2".*?<\/row>/)[0];
    assert.doesNotMatch(data, / s="/);
    assert.match(data, /<c r="L2"><v>0<\/v><\/c>/, 'Seen after 0 is a number');
    assert.doesNotMatch(data, /r="M2"/, 'no Done after');
    assert.doesNotMatch(data, /r="F2"/, 'empty location');
    assert.match(data, /<c r="A2" t="inlineStr"><is><t xml:space="preserve">s1<\/t>/);
  });

  test('title: "Lumora log" by default, else the one given', () => {
    assert.match(parts(logWorkbook(deskOf(1))).get('docProps/core.xml'), /<dc:title>Lumora log<\/dc:title>/);
    assert.match(parts(logWorkbook(deskOf(1), { title: 'London FX signal log' })).get('docProps/core.xml'), /<dc:title>London FX signal log<\/dc:title>/);
  });

  test('an empty log has a frozen header and no filter', () => {
    const p = parts(logWorkbook(createDesk()));
    assert.doesNotMatch(p.get('xl/worksheets/sheet1.xml'), /autoFilter/);
    assert.doesNotMatch(p.get('xl/workbook.xml'), /definedName/);
    assert.match(p.get('xl/worksheets/sheet1.xml'), /state="frozen"/);
  });
});

// ----------------------------------------------------------------- real consumers

function withFile(desk, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-log-'));
  try {
    const file = join(dir, 'log.xlsx');
    writeFileSync(file, logWorkbook(desk));
    return fn(file, dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The fixture plus values a spreadsheet program might read differently. */
function trickyDesk() {
  const desk = fixtureDesk();
  desk.people.push({ id: 'd4d4d4d4d4d4d4d4', name: '=1+2', location: "O'Hare; \"T1\"" });
  desk.items.push({ id: 's14', signal: 'client', person: 'd4d4d4d4d4d4d4d4', from: 'Head of desk', times: { sent: T + 40, seen: T + 123456 } });
  return desk;
}

describe('read by real consumers', () => {
  test('unzip finds the archive sound', () => {
    withFile(trickyDesk(), (file) => {
      const r = spawnSync('unzip', ['-t', file], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stdout + r.stderr);
      assert.match(r.stdout, /No errors detected/);
    });
  });

  test('LibreOffice reads back the same cells as the CSV', () => {
    const desk = trickyDesk();
    withFile(desk, (file, dir) => {
      const out = join(dir, 'out');
      const r = spawnSync('libreoffice', [
        `-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless',
        '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', out, file,
      ], { encoding: 'utf8', timeout: 120000 });
      assert.equal(r.status, 0, r.stdout + r.stderr);
      const files = readdirSync(out);
      assert.deepEqual(files, ['log.csv'], r.stdout + r.stderr);
      const got = readFileSync(join(out, 'log.csv'), 'utf8').replace(/\r\n/g, '\n').replace(/\n$/, '');
      // The CSV alone marks formula-like texts with an apostrophe; the workbook keeps them as text cells.
      const want = logCsv(desk).replace(/\r\n/g, '\n').replace(/\n$/, '').replace(/,'=1\+2,/, ',=1+2,');
      assert.equal(got, want);
    });
  });

  test('openpyxl sees the sheet, frozen header, filter, widths and tab colour', () => {
    withFile(trickyDesk(), (file) => {
      const py = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Signal log']
print(json.dumps({
  'sheets': wb.sheetnames, 'title': wb.properties.title, 'freeze': ws.freeze_panes, 'filter': ws.auto_filter.ref,
  'widths': [ws.column_dimensions[openpyxl.utils.get_column_letter(i)].width for i in range(1, 15)],
  'tab': ws.sheet_properties.tabColor.rgb, 'grid': ws.sheet_view.showGridLines, 'height': ws.row_dimensions[1].height,
  'max': [ws.max_row, ws.max_column],
  'header': [c.value for c in ws[1]], 'bold': [c.font.b for c in ws[1]], 'align': [c.alignment.horizontal for c in ws[1]],
  'durations': [[ws.cell(r, 12).value, ws.cell(r, 13).value] for r in range(2, ws.max_row + 1)],
  'types': sorted({type(c.value).__name__ for row in ws.iter_rows(min_row=2) for c in row}),
  'formula': ws['E8'].value, 'data_type': ws['E8'].data_type,
}))`;
      const r = spawnSync('/usr/bin/python3', ['-c', py, file], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      const got = JSON.parse(r.stdout);
      assert.deepEqual(got.sheets, ['Signal log']);
      assert.equal(got.title, 'Lumora log');
      assert.equal(got.freeze, 'A2');
      assert.equal(got.filter, 'A1:N8');
      assert.deepEqual(got.widths, [15, 12, 28, 12, 12, 14, 24, 24, 24, 24, 24, 20, 20, 12]);
      assert.equal(got.tab, 'FFC7CDD6');
      assert.notEqual(got.grid, false, 'gridlines shown (attribute absent or true)');
      assert.equal(got.height, 30);
      assert.deepEqual(got.max, [8, 14]);
      assert.deepEqual(got.header, [...LOG_COLUMNS]);
      assert.ok(got.bold.every((b) => b === true));
      assert.deepEqual(got.align.slice(10), [null, 'right', 'right', null]);
      assert.deepEqual(got.durations, [[0, 1.2], [null, null], [1.3, 20], [null, null], [null, null], [null, null], [123.4, null]]);
      assert.deepEqual(got.types, ['NoneType', 'float', 'int', 'str']);
      // A name that looks like a formula stays text.
      assert.equal(got.formula, '=1+2');
      assert.equal(got.data_type, 's');
    });
  });
});
