// The mixer's model work on one fader move on a desk of 50 traders: `setFader`, `follow` as
// the draw starts, and the card model with its redraw key. A fader dragged with the mouse or
// ridden on a controller does this for every step. Prints median, 99th percentile and worst;
// sets no pass mark.
import { performance } from 'node:perf_hooks';

import { apply, emptyLive } from '../page/src/desk/live.js';
import { follow, mixerCard, mixerState, pad, setFader } from '../page/src/desk/ui/models/mixer.js';
import { median, us } from './figures.js';

const TRADERS = 50;
const RUNS = 2000;
const WARM = 200;
const START = 1_700_000_000_000;

const tid = (n) => n.toString(16).padStart(16, '0');
const worst = (xs) => Math.max(...xs);
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.99)];
let sink = 0;

const live = emptyLive();
let q = 0;
for (let i = 1; i <= TRADERS; i++) {
  apply(live, { q: ++q, ts: START + i, ev: { t: 'join', id: tid(i), name: `Trader ${i}`, location: ['London', 'Paris', 'Tokyo'][i % 3] }, head: false, signer: null });
}
const risk = Object.fromEntries(Array.from({ length: TRADERS }, (_, i) => [tid(i + 1), 50 + (i % 10) * 5]));
apply(live, {
  q: ++q, ts: START + 1000, head: true, signer: null,
  ev: { t: 'policy', policy: { base: { maxLot: 2, dailyLossPct: 3, cooldownMin: 15, wideSpreadX: 2.5 }, risk, master: 80 }, items: [] },
});
console.log(`desk: ${live.desk.people.length} traders, base max lot 2 and daily loss 3%`);

/**
 * @param {string} name
 * @param {(s: any, i: number) => any} step one edit
 */
function measure(name, step) {
  let s = follow(mixerState(), live).state;
  const times = [];
  for (let i = 0; i < WARM + RUNS; i++) {
    const t0 = performance.now();
    s = follow(step(s, i), live).state;
    sink += mixerCard(s, live).key.length;
    const dt = performance.now() - t0;
    if (i >= WARM) times.push(dt);
  }
  console.log(`${name}: median ${us(median(times))}, 99th ${us(p99(times))}, worst ${us(worst(times))} (goal under 4 ms)`);
}

// A trader's fader dragged up and down in steps of 5.
measure('setFader on one trader + card', (s, i) => setFader(s, tid((i % TRADERS) + 1), (i * 5) % 105));
// The master ridden: every strip's limits change at once.
measure('setFader on the master + card', (s, i) => setFader(s, 'master', 100 - ((i * 5) % 105)));
measure('pad + card', (s, i) => pad(s, ['normal', 'half', 'defensive', 'freeze'][i % 4]));
if (!sink) console.log('no card was built');
