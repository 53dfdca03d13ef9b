// The model work of one page-clock tick on the trader screen (the screen with its key, the
// re-ring and title step) and on the head console (escalation and hit alerts), on a desk of
// 50 traders and 5,000 signals with a few still open. Prints medians; sets no pass mark.
import { performance } from 'node:perf_hooks';

import { apply, emptyLive } from '../page/src/desk/live.js';
import { traderScreen } from '../page/src/desk/ui/models/inbox.js';
import { headAlerts, headTick, traderAlerts, traderTick } from '../page/src/desk/ui/models/alerts.js';
import { median, us } from './figures.js';

const TRADERS = 50;
const SIGNALS = 5000;
const HITS = 500;
const RUNS = 400;
const START = 1_700_000_000_000;

const tid = (n) => n.toString(16).padStart(16, '0');
const key = (n) => `K${String(n).padStart(3, '0')}`.padEnd(87, 'k');

const live = emptyLive();
let q = 0;
const rec = (ts, ev, more = {}) => apply(live, { q: ++q, ts, ev, head: false, signer: null, ...more });
for (let i = 1; i <= TRADERS; i++) rec(START, { t: 'join', id: tid(i), name: `Trader ${i}`, location: 'London' }, { signer: key(i) });
rec(START, { t: 'policy', policy: { base: { maxLot: 2, cooldownMin: 15 }, risk: {}, master: 100 }, items: [] }, { head: true });
let n = 0;
let ts = START + 1000;
while (n < SIGNALS) {
  const items = [];
  for (let i = 1; i <= TRADERS && n < SIGNALS; i++) items.push({ id: `s${++n}`, person: tid(i) });
  rec(ts, { t: 'send', signal: n % 3 ? 'go' : 'risk', items }, { head: true });
  // Everything answered but the last round, which stays open.
  if (n < SIGNALS) {
    for (const it of items) {
      rec(ts + 2000, { t: 'mark', item: it.id, state: 'done', by: it.person }, { signer: key(Number.parseInt(it.person, 16)) });
    }
  }
  ts += 10000;
}
for (let h = 0; h < HITS; h++) rec(ts + h, { t: 'guard', by: tid((h % TRADERS) + 1), rule: 'Max lot', symbol: 'EURUSD', lot: 1, action: 'warned' });
const now = ts + 5000;
console.log(`desk: ${live.desk.people.length} traders, ${live.desk.items.length} signals, ${live.hits.length} hits`);

const view = { member: { id: tid(1), name: 'Trader 1', location: 'London' }, pending: new Map(), online: {}, guards: null, sound: true };

{
  const screen = [];
  const step = [];
  let alerts = traderAlerts();
  for (let i = 0; i < RUNS; i++) {
    const t = now + i * 250;
    let s = performance.now();
    traderScreen(live, view, t);
    screen.push(performance.now() - s);
    s = performance.now();
    alerts = traderTick(alerts, live, view, t).state;
    step.push(performance.now() - s);
  }
  console.log(`trader tick: screen and key ${us(median(screen))}, re-ring and title ${us(median(step))}`);
}

{
  const times = [];
  let alerts = headTick(headAlerts(), live, { booting: true }, now).state;
  for (let i = 0; i < RUNS; i++) {
    const s = performance.now();
    alerts = headTick(alerts, live, { booting: false }, now + i * 250).state;
    times.push(performance.now() - s);
  }
  console.log(`head tick, alerts already told: ${us(median(times))}`);
}
