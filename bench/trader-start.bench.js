// A trader reopening a desk whose stored copy holds 3,000 records of a desk of 50 traders:
// from the start of the page to the trader screen caught up (S.booting false), with the
// stored proof of the last replay and with the proof taken out of the copy (every record
// opened and verified again), in node (the page controller on a page world in memory) and in
// the real app (bench/trader_start_webkit.py: the test build under a private X server against
// a real relay), side by side; then the real app's Web Crypto cost per operation beside node's.
// Prints figures; sets no pass mark.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { createController } from '../page/src/desk/controller.js';
import { startCopy } from '../page/src/desk/copy.js';
import * as kasa from '../page/src/desk/kasa.js';
import { logKey, memberKey } from '../page/src/desk/store.js';
import { fakeWorld } from '../tests/support/world.js';
import { memoryStore } from '../tests/support/store.js';
import { settle } from '../tests/support/clock.js';
import { RECORDS, TRADERS, makeDesk, traderName } from './desk-fixture.js';
import { median } from './figures.js';

const RUNS = 7;
const ms = (t) => `${t.toFixed(0)} ms`;

const desk = await makeDesk(RECORDS, { name: 'Bench desk' });
const channel = desk.keys.channel;
const invite = kasa.inviteOf(desk.code, desk.head.publicKey);
const t0 = desk.traders[0];
const member = { id: t0.id, ...traderName(t0.id), sign: t0.keys.sign, box: t0.keys.box };

/** A relay over a copy of the desk's records: reads answer from them, posts go on the end. */
const relayDesk = () => {
  const d = { records: [...desk.records], postSealed: (e, ts) => {
    const r = { q: d.records.length + 1, ts, e };
    d.records.push(r);
    return r;
  } };
  return d;
};

// The copy as the trader's first catch-up saves it, with its proof, and the same without.
const first = memoryStore();
await startCopy({ store: first, key: logKey(channel), keys: desk.keys, publicKey: desk.head.publicKey,
  fetchAfter: async (after) => ({ records: desk.records.filter((r) => r.q > after), last: desk.records.length }),
  now: () => Date.now() });
const withProof = first.data.get(logKey(channel));
const { proof: _proof, ...bare } = JSON.parse(withProof);
const withoutProof = JSON.stringify(bare);

/** One trader view start in node: the controller opens the invite and catches up. */
async function nodeStart(text) {
  const store = memoryStore({ [memberKey(channel)]: member });
  if (text !== null) store.data.set(logKey(channel), text);
  const world = fakeWorld({ desk: relayDesk(), store, hash: '#join=' + invite });
  const start = performance.now();
  const ctl = createController(world);
  ctl.route();
  while (ctl.S.booting) await new Promise((r) => setImmediate(r));
  const took = performance.now() - start;
  await settle();
  return { ms: took, people: ctl.S.live.desk.people.length, unopened: ctl.S.opened.filter((o) => o === undefined).length };
}

const node = { first: [], with: [], without: [] };
for (let i = 0; i < RUNS; i++) {
  node.with.push(await nodeStart(withProof));
  node.without.push(await nodeStart(withoutProof));
  if (i < 3) node.first.push(await nodeStart(null));
}
console.log(`desk: ${RECORDS} records, ${TRADERS} traders; stored copy ${(withProof.length / 1e6).toFixed(2)} MB with the proof, ${(withoutProof.length / 1e6).toFixed(2)} MB without`);

// The real app, when there is a test build of the host.
const build = process.env.LUMORA_BUILD_DIR;
let app = null;
if (!build || !existsSync(join(build, 'host', 'test', 'lumora-testhook')) || !existsSync(join(build, 'relay', 'lumora-relay'))) {
  console.log('real app: skipped (no test build of the host and relay; run through make bench)');
} else {
  const run = spawnSync('python3', [join(import.meta.dirname, 'trader_start_webkit.py')],
    { encoding: 'utf8', timeout: 1_200_000, env: { ...process.env, LUMORA_BENCH_RUNS: String(RUNS) } });
  if (run.status !== 0) console.log(`real app: failed: ${(run.stderr || run.error || '').toString().trim().split('\n').slice(-3).join(' / ')}`);
  else app = JSON.parse(run.stdout.trim().split('\n').pop());
}

const col = (v) => (v === undefined || v === null ? '-' : ms(v)).padStart(14);
const appMed = (runs, f) => (app ? median(runs.map(f)) : null);
console.log(`trader view start, page start to the screen caught up (S.booting false), median of ${RUNS} (first catch-up: ${node.first.length} in node, 1 in the app):`);
console.log(`${''.padEnd(44)}${'node'.padStart(14)}${'real app'.padStart(14)}`);
const rows = [
  ['stored copy with its proof', median(node.with.map((r) => r.ms)), appMed(app?.with ?? [], (r) => r.booted)],
  ['  page modules run, at (app)', null, appMed(app?.with ?? [], (r) => r.modules)],
  ['  copy read and proof checked, at (app)', null, appMed(app?.with ?? [], (r) => r.read)],
  ['stored copy without the proof', median(node.without.map((r) => r.ms)), appMed(app?.without ?? [], (r) => r.booted)],
  ['  copy read and its records replayed, at (app)', null, appMed(app?.without ?? [], (r) => r.read)],
  ['nothing stored: all from the relay', median(node.first.map((r) => r.ms)), app ? app.first.booted : null],
];
for (const [what, a, b] of rows) console.log(`${what.padEnd(44)}${col(a)}${col(b)}`);
if (app) {
  const w = app.with.map((r) => r.booted);
  const wo = app.without.map((r) => r.booted);
  console.log(`real app: with the proof ${w.map(ms).join(', ')}; without ${wo.map(ms).join(', ')}`);
  console.log(`real app: with the proof the start left ${median(app.with.map((r) => r.unopened))} stored records unopened, without ${median(app.without.map((r) => r.unopened))}; ` +
    `trader screen shown: ${[...app.with, ...app.without].every((r) => r.shown)}; ${app.with[0].people} traders, ${app.with[0].items} signals; ` +
    `watcher in the page saw the catch-up end at most ${Math.max(...[...app.with, ...app.without].map((r) => r.seen - r.booted)).toFixed(0)} ms after the figure`);
  console.log(`real app: ${app.records} records posted to the relay in ${app.made.toFixed(1)} s; engine ${app.engine}`);
}
console.log('goals: under 1 s to the trader screen; under 300 ms to the view with the proof');

// Web Crypto per operation: the real app's page and node, with the measuring code of
// host/bench/crypto.sh.
if (app) {
  const runs = readFileSync(join(import.meta.dirname, '..', 'host', 'bench', 'crypto_runs.js'), 'utf8');
  const measure = new Function('kasa', 'subtle', 'groups', `${runs}\nreturn measure(kasa, subtle, groups);`);
  const mine = await measure(kasa, globalThis.crypto.subtle, 12);
  console.log(`web crypto per operation, median of 12 groups of 25 (page clock step ${app.crypto.clockStep.toFixed(3)} ms):`);
  console.log(`  ${'operation'.padEnd(32)}${'real app'.padStart(12)}${'node'.padStart(12)}`);
  app.crypto.figures.forEach(([name, page], i) => {
    console.log(`  ${name.padEnd(32)}${`${page.toFixed(3)} ms`.padStart(12)}${`${mine.figures[i][1].toFixed(3)} ms`.padStart(12)}`);
  });
}
