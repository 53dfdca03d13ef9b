// The head console in Chromium on a desk of 50 traders and 5,000 signals: one tick of the page
// clock on the console (grid, log, hits) when nothing changed and when one answer has just
// arrived, with the DOM changes each makes, and a key press to its sealed send posted to the
// real relay. The console opens on a relay channel as usual; the big desk is then applied in
// the page as the record chain would apply its records, without the sealing, which only the
// first catch-up would pay. Prints medians; sets no pass mark.
import { launch, servePages } from '../tests/browser/support/desktop-page.js';
import { openConsole, relayDesk } from '../tests/browser/support/console-desk.js';
import { startRelay } from '../relay/test/harness.js';
import { median } from './figures.js';

const TRADERS = 50;
const SIGNALS = 5000;
const RUNS = 200;
const KEYS = 40;

const ms = (x) => `${x.toFixed(3)} ms`;

/**
 * Runs in the page: applies the big desk to the open console's live desk and warms the
 * console up. Every head event carries the channel and the next head number, as the head's
 * own would.
 */
async function buildDesk({ traders, signals }) {
  const { apply } = await import('/src/desk/live.js');
  const { guardHash } = await import('/src/desk/ui/models/answers.js');
  const { port } = await import('/src/desk/live-ui.js');
  const S = port.state;
  const live = S.live;
  const tid = (n) => n.toString(16).padStart(16, '0');
  const key = (n) => `K${String(n).padStart(3, '0')}`.padEnd(87, 'k');
  let q = live.last;
  let hn = live.headLast;
  const headEv = (ev) => ({ ...ev, ch: S.channel, hn: ++hn });
  const rec = (ts, ev, more = {}) => apply(live, { q: ++q, ts, ev, head: false, signer: null, channel: S.channel, ...more });
  const start = Date.now() - 3600000;
  for (let i = 1; i <= traders; i++) {
    rec(start, { t: 'join', id: tid(i), name: `Trader ${i}`, location: ['London', 'Paris', 'Tokyo'][i % 3] }, { signer: key(i) });
  }
  rec(start, headEv({ t: 'policy', policy: { base: { maxLot: 2 }, risk: {}, master: 100 }, items: [] }), { head: true });
  let n = 0;
  let ts = start + 1000;
  const step = Math.floor(3500000 / (signals / traders));
  while (n < signals) {
    const items = [];
    for (let i = 1; i <= traders && n < signals; i++) items.push({ id: `s${++n}`, person: tid(i) });
    rec(ts, headEv({ t: 'send', signal: n % 3 ? 'go' : 'risk', items }), { head: true });
    if (n < signals) {
      for (const it of items) {
        rec(ts + 2000, { t: 'mark', item: it.id, state: 'done', by: it.person }, { signer: key(Number.parseInt(it.person, 16)) });
      }
    }
    ts += step;
  }
  for (let h = 0; h < 500; h++) {
    rec(ts + h, { t: 'guard', by: tid((h % traders) + 1), rule: 'Max lot', symbol: 'EURUSD', lot: 1, action: 'warned' }, { signer: key((h % traders) + 1) });
  }
  const now = ts + 5000;
  const online = {};
  for (let i = 1; i <= traders; i++) {
    online[tid(i)] = now - 1000;
    online[await guardHash(tid(i))] = now - 2000;
  }
  S.onlineMap = online;
  port.afterChange();
  // the add-on ids are hashed in the background: let them come in, then draw once more
  for (let i = 0; i < 5; i++) {
    port.tick(now);
    await new Promise((r) => setTimeout(r, 20));
  }
  window.__bench = { now, q, key, tid };
  return { people: live.desk.people.length, items: live.desk.items.length, hits: live.hits.length };
}

/** Runs in the page: console ticks with nothing changed, then each after one new answer. */
async function ticks({ runs }) {
  const { apply } = await import('/src/desk/live.js');
  const { port } = await import('/src/desk/live-ui.js');
  const live = port.state.live;
  const b = window.__bench;
  const changes = [];
  new MutationObserver((list) => { changes.push(list.length); }).observe(document.getElementById('sef'),
    { subtree: true, childList: true, attributes: true, characterData: true });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const out = { still: [], stillMutations: 0, answer: [], answerMutations: [] };

  port.tick(b.now);
  await flush();
  changes.length = 0;
  // Each of these is below the page's timer step (0.1 ms), so they are timed in rounds of ten.
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    for (let k = 1; k <= 10; k++) port.tick(b.now + (i * 10 + k) * 25);
    out.still.push((performance.now() - t0) / 10);
  }
  await flush();
  out.stillMutations = changes.reduce((a, x) => a + x, 0);

  const open = live.desk.items.filter((i) => !i.times.done);
  for (let i = 0; i < runs; i++) {
    const item = open[i % open.length];
    const state = item.times.seen ? 'done' : 'seen';
    apply(live, { q: ++b.q, ts: b.now, ev: { t: 'mark', item: item.id, state, by: item.person }, head: false,
      signer: b.key(Number.parseInt(item.person, 16)), channel: port.state.channel });
    changes.length = 0;
    const t0 = performance.now();
    port.tick(b.now + runs * 50 + i);
    out.answer.push(performance.now() - t0);
    await flush();
    out.answerMutations.push(changes.reduce((a, x) => a + x, 0));
  }
  return out;
}

let relayBase = '';
const server = await servePages({ relay: () => relayBase });
const relay = await startRelay({ args: ['--origin', server.base] });
relayBase = relay.url;
const browser = await launch();
try {
  const d = await relayDesk(relayBase, 0);
  const { page } = await openConsole(browser, server.base, d, {
    name: 'Bench desk',
    before: (p) => p.addInitScript(() => {
      // Times each key press from its first handler to the console's post leaving the page.
      window.__keys = [];
      window.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, true);
      const real = window.fetch.bind(window);
      window.fetch = (url, init) => {
        if (init && init.method === 'POST') {
          window.__keys.push(performance.now() - window.__keyAt);
          return real(url, init).finally(() => { window.__posted = (window.__posted || 0) + 1; });
        }
        return real(url, init);
      };
    }),
  });
  // The presence map stays the bench's own: the relay's answers are refused.
  await page.route((url) => url.href.includes('online=1'), (route) => route.abort());
  const size = await page.evaluate(buildDesk, { traders: TRADERS, signals: SIGNALS });
  console.log(`desk: ${size.people} traders, ${size.items} signals, ${size.hits} hits`);

  const t = await page.evaluate(ticks, { runs: RUNS });
  console.log(`console tick, nothing changed: median ${ms(median(t.still))} (goal under 1 ms), ` +
    `DOM changes in ${RUNS * 10} ticks: ${t.stillMutations} (goal none)`);
  const mean = t.answer.reduce((a, x) => a + x, 0) / t.answer.length;
  console.log(`console tick, one answer arrived: median ${ms(median(t.answer))}, mean ${ms(mean)} ` +
    `(goal under 1 ms; the page's timer steps by 0.1 ms), DOM changes per tick: median ${median(t.answerMutations)}`);

  await page.keyboard.press('1');
  for (let i = 0; i < KEYS; i++) {
    const before = await page.evaluate(() => window.__posted || 0);
    await page.keyboard.press('q');
    await page.waitForFunction((n) => (window.__posted || 0) > n, before, { polling: 10 });
  }
  // the first post is the console's first board, made before any key
  const keys = (await page.evaluate(() => window.__keys)).filter((x) => Number.isFinite(x));
  console.log(`key press to sealed send posted: median ${ms(median(keys))} (goal under 5 ms), ` +
    `slowest ${ms(Math.max(...keys))} over ${keys.length} sends`);
} finally {
  await browser.close();
  await relay.close();
  await server.close();
}
