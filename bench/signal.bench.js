// Signal latency: from the head's send call to the trader's orb state reaching the host (the
// orb lit), on loopback with the real relay, 200 signals one after another; and one send to
// Everyone on a desk of 50 trader pages, until the last of them is lit. Chromium pages (head
// console and trader screens with a recording host), then the real app (two copies under Xvfb,
// bench/signal_webkit.py). Each trader answers at its orb (Seen, Done) before the next signal.
// Prints p50 and p99 and where the time goes; sets no pass mark.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { launch, openPage, servePages } from '../tests/browser/support/desktop-page.js';
import { startRelay } from '../relay/test/harness.js';
import { sealedDesk } from '../tests/support/desk.js';
import { HEADS } from '../page/src/desk/store.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const PROBE = fs.readFileSync(path.join(here, 'latency-probe.js'), 'utf8');
const ROUNDS = Number(process.env.SIGNALS || 200);
const DESK = Number(process.env.TRADERS || 50);
const EVERYONE_ROUNDS = Number(process.env.EVERYONE_ROUNDS || 10);
const VIEW = { width: 1180, height: 820 };

const ms = (x) => `${x.toFixed(1)} ms`;
const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
const median = (xs) => pct(xs, 0.5);

/** The relay's own mean commit time per group, from its --stats line. */
function commitOf(log) {
  const m = /groups (\d+), .*commit time ([\d.]+) ms/.exec(log);
  return m && Number(m[1]) ? Number(m[2]) / Number(m[1]) : null;
}

/**
 * Splits each round's time by the probes' marks: sign (send call -> POST out), post (POST
 * round trip, relay commit inside), stream (post answered -> the trader's chunk; below 0 when
 * the stream beats the answer), open (chunk -> signature checked), draw (-> the screen's orb
 * lit, the record applied and the mutation noted at the end of that task), host (-> orb state
 * at the host: in the real app, at the orb window), and saved (the desk copy's save written,
 * after the drawing).
 * @param {{ t0: number, post: { start: number, end: number } }[]} rounds
 * @param {any} trader the trader page's probe
 */
export function stages(rounds, trader) {
  const after = (xs, t) => xs.find((x) => x > t);
  return rounds.map((r) => {
    const chunk = after(trader.chunks, r.post.start);
    const verified = after(trader.verifies, chunk);
    const lit = after(trader.lit, r.t0);
    const drawn = after(trader.drawn, verified);
    const stored = after(trader.stores, drawn ?? verified);
    if ([chunk, verified, stored, lit].some((x) => x === undefined)) return null;
    return {
      total: lit - r.t0,
      sign: r.post.start - r.t0,
      post: r.post.end - r.post.start,
      stream: chunk - r.post.end,
      open: verified - chunk,
      draw: (drawn ?? lit) - verified,
      host: drawn === undefined ? 0 : lit - drawn,
      saved: stored - (drawn ?? lit),
    };
  }).filter(Boolean);
}

/** Prints p50/p99 of the totals and the medians of each stage. */
export function report(title, list, commit) {
  const totals = list.map((s) => s.total);
  console.log(`${title}: ${list.length} signals, p50 ${ms(median(totals))}, p99 ${ms(pct(totals, 0.99))}, max ${ms(Math.max(...totals))}`);
  const parts = ['sign', 'post', 'stream', 'open', 'draw', 'host', 'saved']
    .map((k) => `${k} ${ms(median(list.map((s) => s[k])))}${k === 'saved' ? ' after the draw' : ''}`);
  console.log(`  where the time goes (medians): ${parts.join(', ')}${commit !== null ? `; relay commit ${ms(commit)} a group (inside post)` : ''}`);
}

// ---------------------------------------------------------------- Chromium

/** The init script of a trader page: the probes, and the orb side on the recording host. */
const traderInit = `${PROBE}
installProbe('page');
{
  const seen = installProbe('orb', null, (a) => window.__fake.fire('orb-action', a));
  const shell = window.__lumoraShell;
  const emit = shell.emit;
  shell.emit = (label, event, payload) => {
    if (event === 'orb-state') seen(payload);
    return emit(label, event, payload);
  };
}`;
const headInit = `${PROBE}\ninstallProbe('page');`;

/** Seeds the local store once per context (the page reloads itself on fragment changes). */
const seed = (entries) => async (page) => {
  await page.addInitScript((list) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of list) localStorage.setItem(k, v);
  }, entries);
};

async function chromiumDesk(browser, server, d, n) {
  const head = await openPage(browser, `${server.base}/index.html#head=${d.channel}`, {
    viewport: VIEW,
    before: async (page) => {
      await seed([[HEADS, JSON.stringify({ [d.channel]: d.headEntry('Bench') })]])(page);
      await page.addInitScript({ content: headInit });
    },
  });
  const traders = [];
  for (let i = 0; i < n; i++) {
    const p = d.people[i];
    const member = { id: p.id, name: `Trader ${i + 1}`, location: 'London', sign: p.sign, box: p.box };
    traders.push(await openPage(browser, `${server.base}/index.html#join=${d.invite}`, {
      viewport: VIEW,
      before: async (page) => {
        await seed([[`lumora.member.${d.channel}`, JSON.stringify(member)]])(page);
        await page.addInitScript({ content: traderInit });
      },
    }));
  }
  await head.page.waitForFunction(async (k) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && !S.booting && S.live.boardAt !== null && S.live.desk.people.length === k;
  }, n, { timeout: 120000, polling: 100 });
  return { head, traders };
}

/**
 * Runs rounds in the head page: each sends one signal to `people` (ids) and waits until every
 * item is done on the head's desk, then a short rest so the answers' records settle everywhere.
 */
function headRounds(page, people, rounds) {
  return page.evaluate(async ([ids, k]) => {
    const m = await import('/src/desk/live-ui.js');
    const live = await import('/src/desk/live.js');
    const T = () => performance.timeOrigin + performance.now();
    const out = [];
    const rest = (t) => new Promise((r) => setTimeout(r, t));
    for (let i = 0; i < k; i++) {
      const itemIds = live.reserveItemIds(m.port.state.live, ids.length);
      const items = ids.map((person, j) => ({ id: itemIds[j], person }));
      const posts = window.__probe.posts.length;
      const t0 = T();
      await m.port.headSend({ t: 'send', signal: i % 2 ? 'call' : 'risk', items });
      const post = window.__probe.posts[posts];
      for (;;) {
        const all = items.every((it) => m.port.state.live.desk.items.find((x) => x.id === it.id)?.times.done != null);
        if (all) break;
        await rest(2);
      }
      out.push({ t0, post });
      await rest(30);
    }
    return out;
  }, [people, rounds]);
}

async function chromium() {
  let relayBase = '';
  const server = await servePages({ relay: () => relayBase });
  const browser = await launch();
  try {
    {
      const relay = await startRelay({ args: ['--origin', server.base, '--stats', '--rate', '100000', '--burst', '100000'] });
      relayBase = relay.url;
      const d = await sealedDesk(1);
      const { head, traders } = await chromiumDesk(browser, server, d, 1);
      await headRounds(head.page, [d.people[0].id], 5); // warm up
      await head.page.evaluate(() => { window.__probe.posts.length = 0; });
      const rounds = await headRounds(head.page, [d.people[0].id], ROUNDS);
      const probe = await traders[0].page.evaluate(() => window.__probe);
      await relay.stop();
      report('Chromium, one trader', stages(rounds, probe), commitOf(relay.log));
      for (const p of [head, ...traders]) await p.context.close();
      await relay.close();
    }
    {
      const relay = await startRelay({ args: ['--origin', server.base, '--stats', '--rate', '100000', '--burst', '100000'] });
      relayBase = relay.url;
      const d = await sealedDesk(DESK);
      const t = Date.now();
      const { head, traders } = await chromiumDesk(browser, server, d, DESK);
      console.log(`Chromium, desk of ${DESK} trader pages (one context each) up in ${((Date.now() - t) / 1000).toFixed(1)} s`);
      const ids = d.people.map((p) => p.id);
      await headRounds(head.page, ids, 1);
      const rounds = await headRounds(head.page, ids, EVERYONE_ROUNDS);
      const probes = await Promise.all(traders.map((tp) => tp.page.evaluate(() => window.__probe)));
      await relay.stop();
      const perRound = rounds.map((r) => probes.map((p) => stages([r], p)[0]).filter(Boolean));
      const last = perRound.map((list) => Math.max(...list.map((s) => s.total)));
      const first = perRound.map((list) => Math.min(...list.map((s) => s.total)));
      console.log(`Chromium, send to Everyone on ${DESK}: ${rounds.length} sends, last of ${DESK} lit p50 ${ms(median(last))}, max ${ms(Math.max(...last))}; first lit p50 ${ms(median(first))}`);
      const lastOnes = perRound.map((list) => list.reduce((a, b) => (b.total > a.total ? b : a)));
      report(`  the last trader of each send`, lastOnes, commitOf(relay.log));
      for (const p of [head, ...traders]) await p.context.close();
      await relay.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

// ---------------------------------------------------------------- the real app

function realApp() {
  const build = process.env.LUMORA_BUILD_DIR || path.join(here, '..', 'build');
  if (!fs.existsSync(path.join(build, 'host', 'test', 'lumora-testhook'))) {
    console.log('real app: skipped (no lumora-testhook in the build)');
    return;
  }
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-signal-bench-')), 'rounds.json');
  const run = spawnSync('python3', [path.join(here, 'signal_webkit.py'), out, String(ROUNDS)], {
    env: { ...process.env, LUMORA_BUILD_DIR: build },
    stdio: ['ignore', 'inherit', 'inherit'],
    timeout: 900000,
  });
  if (run.status !== 0 || !fs.existsSync(out)) {
    console.log(`real app: the run failed (${run.status ?? run.signal})`);
    return;
  }
  const got = JSON.parse(fs.readFileSync(out, 'utf8'));
  report('Real app (WebKitGTK), one trader, orb state at the orb window', stages(got.rounds, got.trader), commitOf(got.relayLog));
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await chromium();
  realApp();
}
