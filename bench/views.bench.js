// The console's model work on one tick of the page clock: the answers grid, the signal log
// and the Halvik hits with their redraw keys, on a desk of 50 traders and 5,000 signals.
// Once when nothing changed (the common tick) and once when one answer has just arrived.
// Prints medians; sets no pass mark.
import { performance } from 'node:perf_hooks';

import { apply, emptyLive } from '../page/src/desk/live.js';
import { answersGrid, answersGridCache, guardHash, guardIdOf, guardIds } from '../page/src/desk/ui/models/answers.js';
import { signalLog, signalLogCache } from '../page/src/desk/ui/models/log-view.js';
import { hitList, hitListCache } from '../page/src/desk/ui/models/hits.js';
import { median, us } from './figures.js';

const TRADERS = 50;
const SIGNALS = 5000;
const HITS = 500;
const RUNS = 400;
const START = 1_700_000_000_000;

const tid = (n) => n.toString(16).padStart(16, '0');
const key = (n) => `K${String(n).padStart(3, '0')}`.padEnd(87, 'k');

async function makeDesk() {
  const live = emptyLive();
  let q = 0;
  const rec = (ts, ev, more = {}) => apply(live, { q: ++q, ts, ev, head: false, signer: null, ...more });
  for (let i = 1; i <= TRADERS; i++) {
    rec(START, { t: 'join', id: tid(i), name: `Trader ${i}`, location: ['London', 'Paris', 'Tokyo'][i % 3] },
      { signer: key(i) });
  }
  rec(START, { t: 'policy', policy: { base: { maxLot: 2 }, risk: {}, master: 100 }, items: [] }, { head: true });
  let n = 0;
  let ts = START + 1000;
  while (n < SIGNALS) {
    const items = [];
    for (let i = 1; i <= TRADERS && n < SIGNALS; i++) items.push({ id: `s${++n}`, person: tid(i) });
    rec(ts, { t: 'send', signal: n % 3 ? 'go' : 'risk', items }, { head: true });
    // Everything answered but the last round, which stays open.
    if (n < SIGNALS) {
      for (const it of items) {
        const i = Number.parseInt(it.person, 16);
        rec(ts + 2000, { t: 'mark', item: it.id, state: 'done', by: it.person }, { signer: key(i) });
      }
    }
    ts += 10000;
  }
  for (let h = 0; h < HITS; h++) {
    rec(ts + h, { t: 'guard', by: tid((h % TRADERS) + 1), rule: 'Max lot', symbol: 'EURUSD', lot: 1, action: 'warned' });
  }
  const now = ts + 5000;
  const guards = guardIds();
  for (let i = 1; i <= TRADERS; i++) guardIdOf(guards, tid(i));
  await Promise.all(guards.pending.values());
  /** @type {Record<string, number>} */
  const online = {};
  for (let i = 1; i <= TRADERS; i++) {
    online[tid(i)] = now - 1000;
    online[await guardHash(tid(i))] = now - 2000;
  }
  return { live, view: { online, guards }, copy: { baseLast: 0, held: q, storeFull: false }, now, next: () => ++q };
}

/** One tick's model work: the three models and their keys. */
function tick(grid, log, hits, d, t) {
  return grid(d.live, d.view, t).key.length + log(d.live, d.copy, t).key.length + hits(d.live).key.length;
}

const d = await makeDesk();
console.log(`desk: ${d.live.desk.people.length} traders, ${d.live.desk.items.length} signals, ${d.live.hits.length} hits`);

// Nothing changed: the clock ticks on, every 250 ms.
{
  const grid = answersGridCache();
  const log = signalLogCache();
  const hits = hitListCache();
  tick(grid, log, hits, d, d.now);
  const times = [];
  for (let i = 1; i <= RUNS; i++) {
    const t0 = performance.now();
    tick(grid, log, hits, d, d.now + i);
    times.push(performance.now() - t0);
  }
  console.log(`tick, nothing changed: median ${us(median(times))} (goal under 1 ms)`);
}

// One answer arrived since the last tick: the grid and log are built afresh.
{
  const grid = answersGridCache();
  const log = signalLogCache();
  const hits = hitListCache();
  tick(grid, log, hits, d, d.now);
  const open = d.live.desk.items.filter((i) => !i.times.done);
  const times = [];
  const parts = { grid: [], log: [], hits: [] };
  for (let i = 0; i < RUNS; i++) {
    const item = open[i % open.length];
    const n = Number.parseInt(item.person, 16);
    // Alternate seen and a fresh send so every run has something new to show.
    const state = item.times.seen ? 'done' : 'seen';
    apply(d.live, { q: d.next(), ts: d.now, ev: { t: 'mark', item: item.id, state, by: item.person }, head: false, signer: key(n) });
    const t = d.now + i;
    const t0 = performance.now();
    tick(grid, log, hits, d, t);
    times.push(performance.now() - t0);
    // The same work split by model, uncached.
    let s = performance.now();
    answersGrid(d.live, d.view, t);
    parts.grid.push(performance.now() - s);
    s = performance.now();
    signalLog(d.live, d.copy, t);
    parts.log.push(performance.now() - s);
    s = performance.now();
    hitList(d.live);
    parts.hits.push(performance.now() - s);
  }
  console.log(`tick, one answer arrived: median ${us(median(times))}`);
  console.log(`  grid ${us(median(parts.grid))}, log ${us(median(parts.log))}, hits ${us(median(parts.hits))}`);
}
