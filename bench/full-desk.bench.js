// Signal latency on a full desk in the real app (bench/full_desk_webkit.py: the test build under
// Xvfb, a head's copy and a trader's copy of a desk of 3,300 records and 50 traders, each
// holding the newest sealed records its 1.5 MB budget takes, about 1,300 of them): from the
// head's send call to the trader's screen drawn and to the orb lit at the orb window, and to
// the head's own copy having applied it (what the console's "sent" waits for). Prints p50, p99
// and max and where the time goes; then what one save of the desk copy costs in each page.
// Sets no pass mark.
import { fileURLToPath } from 'node:url';

import { median, ms, pct, runInApp, spread } from './figures.js';

// The same measure on the code before saves appended what changed (full desk, this machine).
const SAVE_BEFORE = 'median 13-14 ms, p99 29-33 ms';

const ROUNDS = Number(process.env.SIGNALS || 50);

/**
 * Each round's marks on the trader's side: the chunk the record came in, its signature checked
 * (opened), the screen's orb lit (drawn), the orb state at the orb window (lit), and the first
 * save after the opening (its write into localStorage).
 * @param {any[]} rounds
 * @param {any} trader the trader page's probe, `lit` from its orb window
 */
export function stages(rounds, trader) {
  const after = (xs, t) => xs.find((x) => x > t);
  return rounds.map((r) => {
    const chunk = after(trader.chunks, r.post.start);
    const verified = after(trader.verifies, chunk);
    const drawn = after(trader.drawn, verified);
    const lit = after(trader.lit, r.t0);
    const save = trader.saves.find((s) => s[1] > verified);
    if ([chunk, verified, drawn, lit, save].some((x) => x === undefined)) return null;
    return {
      drawn: drawn - r.t0,
      lit: lit - r.t0,
      sign: r.post.start - r.t0,
      post: r.post.end - r.post.start,
      stream: chunk - r.post.end,
      open: verified - chunk,
      toDrawn: drawn - verified,
      host: lit - drawn,
      savedAfterDraw: save[1] - drawn,
      write: save[1] - save[0],
      sent: r.sent - r.t0,
      back: r.back - r.t0,
    };
  }).filter(Boolean);
}

function run() {
  const got = runInApp('full_desk_webkit.py', [String(ROUNDS)], 'full desk, real app', 1_800_000);
  if (!got) return;

  const list = stages(got.rounds, got.trader);
  const med = (k) => ms(median(list.map((s) => s[k])));
  console.log(`full desk (${got.records} records, 50 traders; held ${got.held.trader} by the trader, ${got.held.head} by the head; ` +
    `stored copy ${(got.stored.trader / 1e6).toFixed(2)} MB and ${(got.stored.head / 1e6).toFixed(2)} MB), real app, ${list.length} of ${got.rounds.length} signals:`);
  console.log(`  head send to the trader's screen drawn: ${spread(list.map((s) => s.drawn))}`);
  console.log(`  head send to the orb lit at the orb window: ${spread(list.map((s) => s.lit))}`);
  console.log(`  head send to the head's own copy applied ("sent"): ${spread(list.map((s) => s.back))} (post answered at ${med('sent')})`);
  console.log(`  where the time goes (medians): sign ${med('sign')}, post ${med('post')}, stream ${med('stream')}, ` +
    `open ${med('open')}, opened to drawn ${med('toDrawn')}, drawn to orb window ${med('host')}`);
  console.log(`  the trader's save: written ${med('savedAfterDraw')} after the drawing (below 0: before it), ` +
    `its localStorage write ${med('write')}`);
  const headWrites = got.head.saves.map((s) => s[1] - s[0]);
  if (headWrites.length) console.log(`  the head's saves: localStorage write median ${ms(median(headWrites))}`);
  for (const [who, s] of Object.entries(got.saves)) {
    console.log(`  one save of the ${who}'s copy (${(s.size / 1e6).toFixed(2)} MB), median of ${s.persist.length}: ` +
      `whole save ${ms(median(s.persist))}; of it the proof ${ms(median(s.proof))}, the text ${ms(median(s.text))}`);
    if (s.chain) {
      console.log(`  the ${who}'s saves as the record chain makes them, one record a batch, ${s.chain.length} in a row: ` +
        `median ${ms(median(s.chain))}, p99 ${ms(pct(s.chain, 0.99))}, mean ${ms(s.chain.reduce((a, b) => a + b, 0) / s.chain.length)} ` +
        `(goal: median under 2 ms; before the appended save: ${SAVE_BEFORE}; the page's clock counts whole ms)`);
    }
  }
  for (const [who, procs] of Object.entries(got.memory || {})) {
    const total = Object.values(procs).reduce((a, b) => a + b, 0);
    const each = Object.entries(procs).map(([n, k]) => `${n} ${(k / 1024).toFixed(1)}`).join(', ');
    console.log(`  anonymous memory of the ${who}'s app on this desk: ${(total / 1024).toFixed(1)} MiB (${each})` +
      (who === 'head' ? ' (goal: under 80 MiB on the head console)' : ''));
  }
  console.log(`  engine ${got.engine}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) run();
