// Signal log exports of a 5,000-item desk: our workbook and CSV, and the same rows written by
// SheetJS for comparison. Prints figures; target: workbook under 100 ms, 3x faster than SheetJS.
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { createDesk, LOG_COLUMNS, logRows, logCsv, logWorkbook } from '../page/src/desk/signal.js';
import { workbook } from '../page/src/report/xlsx-writer.js';
import { table } from '../page/src/report/layout.js';

const XLSX = createRequire(import.meta.url)('xlsx');

const ITEMS = 5000;
const RUNS = 25;

function bigDesk() {
  const people = Array.from({ length: 50 }, (_, i) => ({
    id: (i + 1).toString(16).padStart(16, '0'),
    name: i % 7 === 0 ? `Trader ${i}, desk ${i % 3}` : `Trader ${i}`,
    location: ['London', 'New York', 'Tokyo', 'Frankfurt'][i % 4],
  }));
  const desk = createDesk(undefined, people);
  const t0 = Date.UTC(2026, 9, 1, 7, 0, 0);
  const signals = ['risk', 'call', 'go', 'client', 'square', 'limits'];
  for (let i = 1; i <= ITEMS; i++) {
    const sent = t0 + Math.floor(i / 3) * 1500;
    const signal = signals[i % signals.length];
    const times = { sent };
    const k = i % 10;
    if (k < 8) times.delivered = sent + 180 + (i % 400);
    if (k < 7) times.seen = sent + 900 + ((i * 37) % 30000);
    if (k < 6) times.done = sent + 4000 + ((i * 91) % 90000);
    if (k === 8) times.cancelled = sent + 60000;
    const item = { id: `s${i}`, signal, person: people[i % people.length].id, from: 'Head of desk', times };
    if (signal === 'limits') item.note = 'Max lot 2 (was 4), daily loss 1,500 (was 3,000)';
    desk.items.push(item);
  }
  return desk;
}

/** @param {() => any} fn */
function measure(fn) {
  const start = performance.now();
  fn();
  const first = performance.now() - start;
  for (let i = 0; i < 4; i++) fn();
  const times = [];
  let out;
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    out = fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { first, median: times[Math.floor(RUNS / 2)], min: times[0], out };
}

const desk = bigDesk();
const rows = logRows(desk);
const columns = LOG_COLUMNS.map((header) => ({
  header,
  width: header.includes('UTC') ? 24 : header === 'Meaning' ? 28 : 12,
  numeric: header.endsWith('after (s)'),
}));

const ours = measure(() => logWorkbook(desk));
const oursFromRows = measure(() => workbook({ title: 'Lumora log', sheets: [table({ name: 'Signal log', columns, rows: rows.map((r) => r.map((v) => (v === '' ? undefined : v))) })] }));
const csv = measure(() => logCsv(desk));
const rowsOnly = measure(() => logRows(desk));

function sheetjs(compression) {
  const aoa = [[...LOG_COLUMNS], ...rows.map((r) => r.map((v) => (v === '' ? null : v)))];
  const ws = XLSX.utils.aoa_to_sheet(aoa);
  ws['!cols'] = [15, 12, 28, 12, 12, 14, 24, 24, 24, 24, 24, 20, 20, 12].map((wch) => ({ wch }));
  ws['!autofilter'] = { ref: `A1:N${rows.length + 1}` };
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, 'Signal log');
  return XLSX.write(wb, { type: 'array', bookType: 'xlsx', compression });
}
const theirs = measure(() => sheetjs(false));
const theirsZip = measure(() => sheetjs(true));

const ms = (x) => x.toFixed(1).padStart(7) + ' ms';
const kb = (n) => (n / 1024).toFixed(0).padStart(6) + ' KiB';
console.log(`signal log of ${ITEMS} items, ${LOG_COLUMNS.length} columns; median (min) of ${RUNS} runs`);
console.log(`  logRows                         ${ms(rowsOnly.median)} (${ms(rowsOnly.min).trim()})`);
console.log(`  logCsv                          ${ms(csv.median)} (${ms(csv.min).trim()})  ${kb(new TextEncoder().encode(csv.out).length)}`);
console.log(`  logWorkbook (rows+layout+write) ${ms(ours.median)} (${ms(ours.min).trim()})  ${kb(ours.out.length)}`);
console.log(`  our writer, from rows           ${ms(oursFromRows.median)} (${ms(oursFromRows.min).trim()})`);
console.log(`  SheetJS ${XLSX.version}, rows, stored    ${ms(theirs.median)} (${ms(theirs.min).trim()})  ${kb(theirs.out.byteLength)}`);
console.log(`  SheetJS ${XLSX.version}, rows, deflate   ${ms(theirsZip.median)} (${ms(theirsZip.min).trim()})  ${kb(theirsZip.out.byteLength)}`);
console.log(`  first call, cold: logWorkbook ${ms(ours.first).trim()}, logCsv ${ms(csv.first).trim()}, SheetJS ${ms(theirs.first).trim()}`);
console.log(`  speed-up over stored SheetJS: ${(theirs.median / oursFromRows.median).toFixed(1)}x from rows, ${(theirs.median / ours.median).toFixed(1)}x with logWorkbook`);
console.log(`  target: logWorkbook under 100 ms: ${ours.median < 100 ? 'met' : 'NOT met'}; 3x SheetJS: ${theirs.median / ours.median >= 3 ? 'met' : 'NOT met'}`);
