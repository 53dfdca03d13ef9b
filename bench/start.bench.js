// Start of a full desk copy: 3,000 held records of a desk of 50 traders, started from the local
// store with the saved proof of the last replay and without it (every record opened and
// verified again), side by side; then what keeping the proof costs on each save, and the
// engine's cost per crypto operation. Prints figures; sets no pass mark.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { openAll } from '../page/src/desk/live.js';
import { persist, startCopy } from '../page/src/desk/copy.js';
import { fromB64url, openEnvelope, openRecord, signText } from '../page/src/desk/kasa.js';
import { RECORDS, TRADERS, makeDesk } from './desk-fixture.js';
import { median, us } from './figures.js';

const RUNS = 7;
const LATER = 50;
const KEY = 'lumora.log.bench';

const ms = (t) => `${t.toFixed(1)} ms`;
const mb = (text) => `${(text.length / 1e6).toFixed(2)} MB`;

// Every verification and decryption asked of Web Crypto.
const subtle = globalThis.crypto.subtle;
const calls = { verify: 0, decrypt: 0 };
for (const name of ['verify', 'decrypt']) {
  const real = subtle[name];
  subtle[name] = function counted(...args) {
    calls[name] += 1;
    return real.apply(this, args);
  };
}

/** A store over one JSON text, as the page's local store keeps it. */
function textStore(text = '') {
  const store = {
    text,
    writes: 0,
    get: () => (store.text ? JSON.parse(store.text) : null),
    put: (_k, v) => {
      store.writes += 1;
      store.text = JSON.stringify(v);
      return true;
    },
  };
  return store;
}

const desk = await makeDesk(RECORDS + LATER);
const held = desk.records.slice(0, RECORDS);
const later = desk.records.slice(RECORDS);
console.log(`records: ${held.length} held (${TRADERS} traders; head-signed sends to all of them, trader-signed answers), ${later.length} more to come`);

const io = (store, records) => ({
  store,
  key: KEY,
  keys: desk.keys,
  publicKey: desk.head.publicKey,
  fetchAfter: async (after) => ({ records: records.filter((r) => r.q > after), last: records.length }),
  now: () => Date.now(),
});

// The copy as a start from nothing saves it, with its proof.
const saving = textStore();
await startCopy(io(saving, held));
const withProof = saving.text;
const { proof, ...bare } = JSON.parse(withProof);
const withoutProof = JSON.stringify(bare);
console.log(`stored copy: ${mb(withoutProof)} without the proof, ${mb(withProof)} with it (+${((withProof.length - withoutProof.length) / 1e3).toFixed(0)} kB, the live desk of ${proof.live.desk.items.length} signals)`);

// A copy whose base already holds as many signals again: what the proof adds once the desk has
// folded records, with the signals the held records left alone named by their place in the base.
{
  const busy = await makeDesk(2 * RECORDS);
  const store = textStore();
  await startCopy({ ...io(store, busy.records), keys: busy.keys, publicKey: busy.head.publicKey });
  const { proof: p, ...rest } = JSON.parse(store.text);
  const plain = JSON.stringify(rest);
  console.log(`stored copy after ${busy.records.length} records (${rest.base.desk.items.length} signals in the base, ${rest.records.length} records held): ` +
    `${mb(plain)} without the proof, ${mb(store.text)} with it (+${((store.text.length - plain.length) / 1e3).toFixed(0)} kB)`);
}

/** Starts from this stored text RUNS times; the figures and the crypto calls of one start. */
async function starts(text, relay = held) {
  const times = [];
  let out;
  let counted;
  for (let i = 0; i < RUNS; i++) {
    const store = textStore(text);
    const from = { ...calls };
    const t0 = performance.now();
    out = await startCopy(io(store, relay));
    times.push(performance.now() - t0);
    counted = { verify: calls.verify - from.verify, decrypt: calls.decrypt - from.decrypt, writes: store.writes };
  }
  return { times, out, counted };
}

const fast = await starts(withProof);
const full = await starts(withoutProof);
const line = (what, r) => console.log(`${what}: median ${ms(median(r.times))}, first ${ms(r.times[0])}; ` +
  `proved ${r.out.proved}, ${r.counted.verify} verifications, ${r.counted.decrypt} decryptions, ${r.counted.writes} writes`);
line('start with the proof   ', fast);
line('start without the proof', full);

// Where the time of a start with the proof goes.
{
  const parse = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    JSON.parse(withProof);
    parse.push(performance.now() - t0);
  }
  const digest = [];
  const bytes = new TextEncoder().encode(withProof);
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await subtle.digest('SHA-256', bytes);
    digest.push(performance.now() - t0);
  }
  console.log(`  of which reading the stored text (JSON.parse): ${ms(median(parse))}; one SHA-256 over all of it: ${ms(median(digest))}`);
}

let savesWith;
let savesWithout;
// Saving after each record that comes later: the oldest record is folded (opened then, after a
// start with the proof) and the copy written, with the proof and without.
async function saves(copy, store) {
  const times = [];
  for (const rec of later) {
    await openAll(copy, [rec], desk.keys, desk.head.publicKey);
    const t0 = performance.now();
    await persist(copy, store, KEY, Date.now());
    times.push(performance.now() - t0);
  }
  return times;
}
{
  const a = textStore(withProof);
  const proved = (await startCopy(io(a, held))).copy;
  const b = textStore(withoutProof);
  const plain = (await startCopy(io(b, held))).copy;
  delete plain.keys;
  delete plain.publicKey;
  const from = calls.verify;
  const withP = await saves(proved, a);
  const verified = calls.verify - from;
  const withoutP = await saves(plain, b);
  savesWith = withP;
  savesWithout = withoutP;
  console.log(`save after each of ${later.length} later records, folding the oldest: median ${ms(median(withP))} with the proof (${verified} verifications: the new and the folded records), ${ms(median(withoutP))} without`);
  const again = await starts(a.text, desk.records);
  console.log(`start after those saves: median ${ms(median(again.times))}, proved ${again.out.proved}, ${again.counted.verify} verifications`);
}

// The engine's cost per crypto operation.
let op;
{
  const N = 300;
  const mark = await openEnvelope(desk.keys, held[TRADERS + 1].e);
  const trader = desk.traders[0];
  const pub = await subtle.importKey('raw', fromB64url(mark.k), { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
  const sig = fromB64url(mark.m);
  const data = new TextEncoder().encode(mark.p);
  const per = async (run) => {
    const t0 = performance.now();
    for (let i = 0; i < N; i++) await run(i);
    return (performance.now() - t0) / N;
  };
  const verify = await per(() => subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, pub, sig, data));
  const sign = await per(() => signText(trader.keys.sign.privateJwk, mark.p));
  const open = await per((i) => openEnvelope(desk.keys, held[i].e));
  const record = await per((i) => openRecord(desk.keys, desk.head.publicKey, held[i]));
  const sha = await per((i) => subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(held[i]))));
  op = { verify, sign, open, record, sha };
}

// The same starts in the real app's engine: the test build of the app under a private X server.
const hook = process.env.LUMORA_BUILD_DIR && join(process.env.LUMORA_BUILD_DIR, 'host', 'test', 'lumora-testhook');
let page = null;
if (!hook || !existsSync(hook)) {
  console.log('real app: skipped (no test build of the host; run through make bench)');
} else {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-bench-'));
  try {
    const input = join(dir, 'copy.json');
    writeFileSync(input, JSON.stringify({ code: desk.code, publicKey: desk.head.publicKey, text: withProof,
      later: later.slice(0, 20), jwk: desk.traders[0].keys.sign.privateJwk, mark: TRADERS + 1, runs: 3 }));
    const run = spawnSync('python3', [join(import.meta.dirname, 'start_webkit.py'), input], { encoding: 'utf8', timeout: 900_000 });
    if (run.status !== 0) console.log(`real app: failed: ${(run.stderr || run.error || '').toString().trim().split('\n').slice(-3).join(' / ')}`);
    else page = JSON.parse(run.stdout.trim().split('\n').pop());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const col = (v, f) => (v === undefined || v === null ? '-' : f(v)).padStart(12);
const rows = [
  ['start with the proof', median(fast.times), page && median(page.with.map((r) => r.ms)), ms],
  ['start without the proof', median(full.times), page && median(page.without.map((r) => r.ms)), ms],
  ['save, with the proof', median(savesWith), page && median(page.savewith), ms],
  ['save, without the proof', median(savesWithout), page && median(page.savewithout), ms],
  ['ECDSA P-256 verify', op.verify, page && page.op.verify, us],
  ['ECDSA sign (JWK import)', op.sign, page && page.op.sign, us],
  ['AES-GCM open of a record', op.open, page && page.op.open, us],
  ['open + verify a record', op.record, page && page.op.record, us],
  ['SHA-256 of a record', op.sha, page && page.op.sha, us],
];
console.log(`${''.padEnd(26)}${'Node'.padStart(12)}${'real app'.padStart(12)}`);
for (const [what, a, b, f] of rows) console.log(`${what.padEnd(26)}${col(a, f)}${col(b, f)}`);
if (page) {
  const p = page.with.concat(page.without).map((r) => `${r.proved ? 'proved' : 'replayed'} ${r.verify} verifications`);
  console.log(`real app starts: ${[...new Set(p)].join('; ')}; reading the stored text ${ms(page.parse)}, one SHA-256 over it ${ms(page.shaAll)}`);
  console.log(`real app engine: ${page.engine}`);
}
console.log('goal in the real app: under 300 ms to the view with the proof (this measures the start of the copy; the view comes with the page controller)');
