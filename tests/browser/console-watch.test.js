// The cards "Who has answered" and "Signal log" in Chromium against the real relay: the grid's
// rows, pills and red row as the page clock draws them, presence through the relay, the notes
// and Halvik hits, ticks that change nothing touching nothing, Cancel, and the two downloads
// read back (the CSV parsed, the workbook opened with openpyxl and LibreOffice) against the
// log on screen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { calls } from './support/desktop-page.js';
import { held, liveOf, losses, openConsole, relayDesk, tick, traders } from './support/console-desk.js';
import { untilPage as until } from '../support/until.js';
import { guardHash } from '../../page/src/desk/ui/models/answers.js';
import { LOG_COLUMNS } from '../../page/src/desk/signal.js';
import { clockText } from '../../page/src/desk/util.js';
import { useDeskRelay } from './support/desk-env.js';
import { joinOf } from '../support/events.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

const head = (d, opts) => openConsole(env.browser, env.server.base, d, opts);

/** A table's body as texts, each row with its class first (a trader's cell by its name alone). */
const table = (page, id) => page.$$eval(`#${id} tbody tr`, (rows) => rows.map((r) => [r.className,
  ...[...r.cells].map((c) => (c.querySelector('.ad-metin') ?? c).textContent)]));
/** A table's headings in full, as read aloud. */
const headings = (page, id) => page.$$eval(`#${id} thead th`, (ths) => ths.map((t) => (t.querySelector('.uzun') ?? t).textContent));
/** The grid row of a trader, by name: { cls, ...cells by heading }. */
async function gridRow(page, name) {
  const heads = await headings(page, 'yanit');
  const row = (await table(page, 'yanit')).find((r) => r[1] === name);
  if (!row) return null;
  return { cls: row[0], ...Object.fromEntries(heads.map((h, i) => [h || 'button', row[i + 1]])) };
}
/** The tone class of a grid cell's pill. */
const pillTone = (page, name, col) => page.$$eval(`#${ids.answers} tbody tr`, (rows, [n, c]) => {
  const r = rows.find((x) => x.querySelector('.ad-metin').textContent === n);
  return r?.cells[c].querySelector('.d-durum')?.classList[1] ?? null;
}, [name, col]);
/** Lets the page's clock run again after `held`. */
const flow = (page) => page.clock.resume();
const itemsCount = (page, n) => until(page, async (k) => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.length === k, n);
/** Tells the relay that a member (a trader screen or a Halvik add-on) is there. */
async function present(d, member) {
  const res = await fetch(`${env.relay.url}?d=${d.channel}&m=${member}&online=1`);
  return (await res.json()).online[member];
}

/** Records, from now on, the nearest element with an id around each DOM change inside the console. */
const watchMutations = (page) => page.evaluate(() => {
  window.__mutations = [];
  new MutationObserver((list) => {
    for (const m of list) {
      const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      window.__mutations.push(el.closest('[id]').id);
    }
  }).observe(document.getElementById('sef'), { subtree: true, childList: true, attributes: true, characterData: true });
});
const mutations = (page) => page.evaluate(async () => {
  await new Promise((r) => setTimeout(r, 0));
  return window.__mutations.splice(0);
});

describe('who has answered', () => {
  test('rows, presence through the relay, the red row at 20 s, notes, hits; a tick that changes nothing changes nothing', async () => {
    const d = await relayDesk(env.relay.url, 3);
    const { page, errors } = await head(d, { before: (p) => p.clock.install() });
    await d.join(0, 'Ann', 'London');
    await d.post(joinOf(d.people[1], 'Old', 'Paris', { key: false }), null);
    await traders(page, 2);
    await tick(page);
    assert.deepEqual(await headings(page, 'yanit'), [
      'Trader', 'Identity', 'Location', 'Connected', 'Limit', 'Halvik', 'Waiting', 'Not seen',
      'Avg time to see', 'Avg time to done', 'Status', 'Remove',
    ]);
    assert.deepEqual(await gridRow(page, 'Ann'), {
      cls: '', Trader: 'Ann', Identity: 'Verified', Location: 'London', Connected: 'Offline', Limit: '·',
      Halvik: 'Not linked', Waiting: '0', 'Not seen': '0', 'Avg time to see': '·', 'Avg time to done': '·',
      Status: 'Clear', Remove: 'Remove',
    });
    assert.equal((await gridRow(page, 'Old')).Identity, 'Unverified');
    assert.equal(await page.isVisible(`#${ids.verifyNote}`), true);
    assert.equal(await page.isVisible(`#${ids.forged}`), false);
    assert.equal(await page.textContent(`#${ids.thresholds}`),
      "Urgent signals grow on the trader's screen after 10 seconds without an answer. After 20 seconds the row turns red here and you hear a tone, so you know who to call.");

    // an urgent signal to Ann: ringing until 20 s unseen, then the red row
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await itemsCount(page, 1);
    const sent = (await liveOf(page)).items[0].times.sent;
    await held(page, sent + 19900);
    assert.deepEqual([(await gridRow(page, 'Ann')).Status, (await gridRow(page, 'Ann')).cls], ['Ringing', '']);
    assert.equal(await pillTone(page, 'Ann', 10), 'uyari');
    await held(page, sent + 20000);
    assert.deepEqual([(await gridRow(page, 'Ann')).Status, (await gridRow(page, 'Ann')).cls], ['Not answering', 'kotu']);
    assert.equal(await pillTone(page, 'Ann', 10), 'kotu');
    assert.equal((await table(page, 'kayit'))[0][4], 'Sent');
    assert.equal(await page.$eval(`#${ids.log} tbody tr td:nth-child(4) .d-durum`, (p) => p.className), 'd-durum kotu');
    await flow(page);

    // nothing changed: nothing on the page moves, tick after tick (once the sent flash is over)
    await until(page, () => !document.querySelector('.gitti'));
    await watchMutations(page);
    for (const dt of [20000, 20250, 20500, 25000]) await tick(page, sent + dt);
    assert.deepEqual(await mutations(page), []);

    // Ann sees it: working on it, back to normal; a button in a row that stayed keeps its focus
    await page.focus(`#yanit button[data-id="${d.people[1].id}"]`);
    await d.mark(0, 's1', 'seen');
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items[0].times.seen != null);
    const seenAfter = (await liveOf(page)).items[0].times.seen - sent;
    await tick(page, sent + 30000);
    const row = await gridRow(page, 'Ann');
    assert.deepEqual([row.Status, row.cls, row['Not seen'], row.Waiting], ['Working on it', '', '0', '1']);
    assert.equal(row['Avg time to see'], `${(Math.floor(seenAfter / 100 + 0.5) / 10).toFixed(1)} s`);
    const changed = new Set(await mutations(page));
    // the grid's and the log's rows alone
    assert.deepEqual([...changed].sort(), ['kayit', 'yanit']);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), d.people[1].id);

    // presence through the relay: Ann's screen and her Halvik add-on
    const seen = await present(d, d.people[0].id);
    const guardSeen = await present(d, await guardHash(d.people[0].id));
    await page.clock.fastForward(15000);
    await until(page, async (id) => !!(await import('/src/desk/live-ui.js')).port.state.onlineMap[id], d.people[0].id);
    const connected = [];
    for (const age of [74000, 80000, 90000]) {
      await held(page, seen + age);
      connected.push((await gridRow(page, 'Ann')).Connected);
    }
    assert.deepEqual(connected, ['Online', '1 min ago', '2 min ago']);
    await held(page, guardSeen + 149000);
    assert.deepEqual([(await gridRow(page, 'Ann')).Halvik, await pillTone(page, 'Ann', 5)], ['On', 'iyi']);
    await flow(page);

    // Halvik hits: listed newest first, counted for today in the grid
    await d.post({ t: 'guard', by: d.people[0].id, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }, 0);
    await d.post({ t: 'guard', by: d.people[0].id, rule: 'Daily loss', symbol: 'GBPUSD', action: 'warned' }, 0);
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.hits.length === 2);
    await held(page, guardSeen + 149000);
    assert.deepEqual([(await gridRow(page, 'Ann')).Halvik, await pillTone(page, 'Ann', 5)], ['On, 2 hits today', 'uyari']);
    await held(page, guardSeen + 150000);
    assert.equal((await gridRow(page, 'Ann')).Halvik, '2 hits today');
    await flow(page);
    assert.equal(await page.isVisible(`#${ids.hits}`), true);
    const hits = await page.$$eval(`#${ids.hitList} li`, (lis) => lis.map((li) => [li.textContent, !!li.querySelector('.kapandi')]));
    const hitTimes = await page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.live.hits.map((h) => h.ts));
    assert.deepEqual(hits, [
      [`${clockText(hitTimes[1])} Ann, GBPUSD: Daily loss. Halvik warned.`, false],
      [`${clockText(hitTimes[0])} Ann, EURUSD 2 lots: Max lot. Halvik closed it.`, true],
    ]);

    // joins that fail the signature check: one, then two
    await d.post(joinOf(d.people[0], 'Not Ann', 'London', { key: false }), 2);
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.rejectedCount === 1);
    await tick(page, guardSeen + 150000);
    const at = await page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.live.rejected.map((r) => r.ts));
    assert.equal(await page.textContent(`#${ids.forged}`),
      `1 answer or join failed the signature check and was ignored. Latest at ${clockText(at[0])}, claiming to be Ann.`);
    await d.post(joinOf(d.people[0], 'Not Ann', 'London', { key: false }), 2);
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.rejectedCount === 2);
    await tick(page, guardSeen + 150000);
    const at2 = await page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.live.rejected.map((r) => r.ts));
    assert.equal(await page.textContent(`#${ids.forged}`),
      `2 answers or joins failed the signature check and were ignored. Latest at ${clockText(at2[1])}, claiming to be Ann.`);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

/** Parses CSV text (RFC 4180) into rows of values. */
function parseCsv(text) {
  const rows = [];
  let row = [];
  let value = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        value += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else value += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') {
      row.push(value);
      value = '';
    } else if (ch === '\r' && text[i + 1] === '\n') {
      row.push(value);
      rows.push(row);
      row = [];
      value = '';
      i++;
    } else value += ch;
  }
  assert.equal(value + row.length, '0', 'every line ends with CR LF');
  return rows;
}

/** A duration as the console's log writes it, from seconds as the log file gives them. */
const durText = (s) => (s === '' ? '' : `${Number(s).toFixed(1)} s`);

describe('signal log', () => {
  test('empty, then 21 signals: 20 rows and the footnote; Cancel; the kept notes', async () => {
    const d = await relayDesk(env.relay.url, 3);
    const { page } = await head(d, { name: 'London FX' });
    await tick(page);
    assert.equal(await page.isVisible(`#${ids.logEmpty}`), true);
    assert.equal(await page.isVisible(`#${ids.log}`), false);
    assert.deepEqual(await page.$$eval(`#${ids.downloadCsv}, #download-xlsx`, (bs) => bs.map((b) => b.disabled)), [true, true]);

    await d.join(0, 'Smith, J', 'London');
    await d.join(1, 'Zoë "Z"', 'Tokyo');
    await d.join(2, 'Cy', 'Paris');
    await traders(page, 3);
    await page.keyboard.press('2');
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press('a');
      await itemsCount(page, 3 * (i + 1));
    }
    await d.mark(0, 's1', 'delivered');
    await d.mark(0, 's1', 'seen');
    await d.mark(0, 's1', 'done');
    await d.mark(1, 's20', 'seen');
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items[19].times.seen != null);
    await tick(page);
    assert.equal(await page.isVisible(`#${ids.logEmpty}`), false);
    assert.deepEqual(await page.$$eval(`#${ids.downloadCsv}, #download-xlsx`, (bs) => bs.map((b) => b.disabled)), [false, false]);
    const rows = await table(page, 'kayit');
    assert.equal(rows.length, 20);
    assert.equal(await page.textContent(`#${ids.logMore}`), 'Showing the latest 20 of 21. The downloads have every signal.');
    assert.deepEqual(await headings(page, 'kayit'), ['Sent', 'Signal', 'To', 'Status', 'Seen after', 'Done after', 'Cancel']);
    // each signal with its board number beside its dot
    assert.ok(rows.every((r) => r[2] === '2Call me'));
    assert.deepEqual(await page.$eval(`#${ids.log} tbody .d-cip`, (c) => [...c.children].map((e) => [e.tagName, e.textContent])),
      [['KBD', '2'], ['SPAN', '']]);
    // every signal still open has its Cancel; the one done has none
    assert.deepEqual(rows.map((r) => r[7] === 'Cancel'), rows.map((r) => r[4] !== 'Done'));
    assert.equal(rows.filter((r) => r[4] === 'Done').length, 1);

    // Cancel posts the cancel; the row changes when its record is back
    const newest = await page.$eval(`#${ids.log} tbody tr button`, (b) => b.dataset.id);
    await page.click(`#kayit button[data-id="${newest}"]`);
    await until(page, async (id) => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.find((i) => i.id === id).times.cancelled != null, newest);
    await tick(page);
    const cancelled = (await table(page, 'kayit'))[0];
    assert.deepEqual([cancelled[4], cancelled[7]], ['Cancelled', '']);

    // the downloads: the CSV and the workbook of every signal, matching the rows on screen
    await page.click(`#${ids.downloadCsv}`);
    await page.click(`#${ids.downloadXlsx}`);
    const saves = (await calls(page)).filter((c) => c.cmd === 'save_file');
    const today = new Date().toISOString().slice(0, 10);
    assert.deepEqual(saves.map((s) => s.args.name), [`lumora-log-london-fx-${today}.csv`, `lumora-log-london-fx-${today}.xlsx`]);
    const text = Buffer.from(saves[0].args.data).toString('utf8');
    assert.ok(!text.startsWith('\ufeff'));
    const csv = parseCsv(text);
    assert.deepEqual(csv[0], [...LOG_COLUMNS]);
    assert.equal(csv.length, 22);
    const col = Object.fromEntries(LOG_COLUMNS.map((c, i) => [c, i]));
    const onScreen = (await table(page, 'kayit')).map((r) => r.slice(1, 7));
    // newest first, signals sent together in the desk's order (the file lists them oldest first)
    const newestFirst = csv.slice(1).sort((a, b) => Date.parse(b[col['Sent (UTC)']]) - Date.parse(a[col['Sent (UTC)']]));
    const fromFile = newestFirst.slice(0, 20).map((r) => [
      clockText(Date.parse(r[col['Sent (UTC)']])),
      `${r[col.Key]}${r[col.Meaning]}`,
      `${r[col.To]}, ${r[col.Location]}`,
      r[col.Status][0].toUpperCase() + r[col.Status].slice(1),
      durText(r[col['Seen after (s)']]),
      durText(r[col['Done after (s)']]),
    ]);
    assert.deepEqual(fromFile, onScreen);
    assert.ok(csv.some((r) => r[col.To] === 'Smith, J') && csv.some((r) => r[col.To] === 'Zoë "Z"'));

    const dir = mkdtempSync(join(tmpdir(), 'lumora-console-log-'));
    try {
      const file = join(dir, 'log.xlsx');
      writeFileSync(file, Buffer.from(saves[1].args.data));
      const py = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Signal log']
print(json.dumps({'title': wb.properties.title,
  'rows': [['' if c.value is None else c.value for c in row] for row in ws.iter_rows()]}))`;
      const r = spawnSync('/usr/bin/python3', ['-c', py, file], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      const book = JSON.parse(r.stdout);
      assert.equal(book.title, 'London FX signal log');
      // the same values as the CSV, durations as numbers
      assert.deepEqual(book.rows.map((row) => row.map(String)), csv);
      assert.ok(book.rows.slice(1).some((row) => typeof row[col['Seen after (s)']] === 'number'));

      const out = join(dir, 'out');
      const lo = spawnSync('libreoffice', [
        `-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless',
        '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', out, file,
      ], { encoding: 'utf8', timeout: 120000 });
      assert.equal(lo.status, 0, lo.stdout + lo.stderr);
      assert.deepEqual(readdirSync(out), ['log.csv']);
      assert.deepEqual(parseCsv(readFileSync(join(out, 'log.csv'), 'utf8').replace(/\r?\n/g, '\r\n')), csv);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }

    // what this app keeps of the desk: a refused save, and more signals trimmed than last told
    await page.evaluate(async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      S.storeFull = true;
      S.live.trimmed = { count: 1234, at: Date.UTC(2026, 0, 6, 12) };
    });
    await tick(page);
    const kept = await page.textContent(`#${ids.logKept}`);
    assert.match(kept, /^1,234 of the oldest closed signals were trimmed from this app's log \(most recently on 2026-01-06\)/);
    assert.match(kept, /This app's storage is full/);
    assert.equal(await page.textContent(`#${ids.announcer}`), "Old signals were trimmed from this app's log.");
    await page.context().close();
  });

  test('a cancel the relay does not take is a lost send; the item stays open', async () => {
    const d = await relayDesk(env.relay.url, 1);
    const { page } = await head(d, { before: (p) => p.clock.install() });
    await d.join(0, 'Ann');
    await traders(page, 1);
    await page.keyboard.press('3');
    await page.keyboard.press('q');
    await itemsCount(page, 1);
    await tick(page);
    await env.relay.kill9();
    try {
      await page.click(`#${ids.log} button[data-id="s1"]`);
      for (let i = 0; i < 10 && (await losses(page)).length === 0; i++) await page.clock.fastForward(1000);
      assert.deepEqual(await losses(page), ['Cancel was not sent: The relay did not answer.']);
      await tick(page);
      assert.equal((await table(page, 'kayit'))[0][4], 'Sent');
    } finally {
      await env.relay.start();
    }
    await page.context().close();
  });
});
