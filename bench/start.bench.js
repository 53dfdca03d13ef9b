// Start of a full desk copy: 3,000 held records of a desk of 50 traders, started from the local
// store with the saved proof of the last replay and without it (every record opened and
// verified again), side by side; then what keeping the proof costs on each save, and the
// engine's cost per crypto operation. Prints figures; sets no pass mark.
import { performance } from 'node:perf_hooks';

import { openAll } from '../page/src/desk/live.js';
import { persist, startCopy } from '../page/src/desk/copy.js';
import { fromB64url, openEnvelope, openRecord, signText } from '../page/src/desk/kasa.js';
import { RECORDS, TRADERS, makeDesk } from './desk-fixture.js';

const RUNS = 7;
const LATER = 50;
const KEY = 'lumora.log.bench';

const ms = (t) => `${t.toFixed(1)} ms`;
const us = (t) => `${(t * 1000).toFixed(1)} µs`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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
console.log(`with / without: ${(median(fast.times) / median(full.times)).toFixed(3)}x  (goal in the real app: under 300 ms to the view with the proof)`);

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
  console.log(`save after each of ${later.length} later records, folding the oldest: median ${ms(median(withP))} with the proof (${verified} verifications: the new and the folded records), ${ms(median(withoutP))} without`);
  const again = await starts(a.text, desk.records);
  console.log(`start after those saves: median ${ms(median(again.times))}, proved ${again.out.proved}, ${again.counted.verify} verifications`);
}

// The engine's cost per crypto operation.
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
  console.log(`per operation, one at a time (${N} each): ECDSA P-256 verify ${us(verify)}, sign with JWK import ${us(sign)}, ` +
    `AES-GCM open of a record ${us(open)}, open and verify a record ${us(record)}, SHA-256 of a record ${us(sha)}`);
}
