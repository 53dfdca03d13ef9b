// Replay speed: 3,000 sealed records (head-signed sends to 50 traders, trader-signed marks)
// through openAll, against 3,000 bare ECDSA verifications on the same machine; then one save
// of that desk copy. Prints figures; sets no pass mark.
import { performance } from 'node:perf_hooks';

import { apply, emptyLive, openAll } from '../page/src/desk/live.js';
import { persist } from '../page/src/desk/copy.js';
import { fromB64url, openEnvelope, openRecord } from '../page/src/desk/kasa.js';
import { RECORDS, TRADERS, makeDesk } from './desk-fixture.js';
import { median } from './figures.js';

const RUNS = 5;

const ms = (t) => `${t.toFixed(1)} ms`;

async function bareVerify(desk) {
  // The same signatures over the same texts, checked with nothing else around them.
  const subtle = globalThis.crypto.subtle;
  const algo = { name: 'ECDSA', namedCurve: 'P-256' };
  const imported = new Map();
  const checks = [];
  for (const r of desk.records) {
    const inner = await openEnvelope(desk.keys, r.e);
    const keyText = inner.s ? desk.head.publicKey : inner.k;
    if (!imported.has(keyText)) {
      imported.set(keyText, await subtle.importKey('raw', fromB64url(keyText), algo, false, ['verify']));
    }
    checks.push({ key: imported.get(keyText), sig: fromB64url(inner.s || inner.m), data: new TextEncoder().encode(inner.p) });
  }
  const params = { name: 'ECDSA', hash: 'SHA-256' };
  let t0 = performance.now();
  for (const c of checks) {
    if (!(await subtle.verify(params, c.key, c.sig, c.data))) throw new Error('bad signature');
  }
  const serial = performance.now() - t0;
  t0 = performance.now();
  const all = await Promise.all(checks.map((c) => subtle.verify(params, c.key, c.sig, c.data)));
  if (!all.every(Boolean)) throw new Error('bad signature');
  const parallel = performance.now() - t0;
  return { serial, parallel };
}

async function timeOpenAll(desk) {
  const held = { live: emptyLive(), records: [], opened: [] };
  const t0 = performance.now();
  await openAll(held, desk.records, desk.keys, desk.head.publicKey);
  return { t: performance.now() - t0, held };
}

async function timeOneByOne(desk) {
  const live = emptyLive();
  const t0 = performance.now();
  for (const r of desk.records) {
    const o = await openRecord(desk.keys, desk.head.publicKey, r);
    if (o) apply(live, o);
  }
  return performance.now() - t0;
}

function jsonStore() {
  // Like the page's store: the value is written as JSON text.
  let text = '';
  return { get: () => (text ? JSON.parse(text) : null), put: (_k, v) => { text = JSON.stringify(v); return true; }, size: () => text.length };
}

const desk = await makeDesk();
console.log(`records: ${desk.records.length} (${TRADERS} traders; head-signed sends to all of them, trader-signed marks)`);

const cold = await timeOpenAll(desk);
const warm = [];
for (let i = 0; i < RUNS; i++) warm.push((await timeOpenAll(desk)).t);
const verify = [];
for (let i = 0; i < RUNS; i++) verify.push(await bareVerify(desk));
const oneByOne = await timeOneByOne(desk);

const applyOnly = [];
for (let i = 0; i < RUNS; i++) {
  const live = emptyLive();
  const t0 = performance.now();
  for (const o of cold.held.opened) if (o) apply(live, o);
  applyOnly.push(performance.now() - t0);
}

const vSerial = median(verify.map((v) => v.serial));
const vParallel = median(verify.map((v) => v.parallel));
const openMs = median(warm);
console.log(`openAll, first run (public keys imported): ${ms(cold.t)}, ${Math.round(RECORDS / (cold.t / 1000))} records/s`);
console.log(`openAll, median of ${RUNS}: ${ms(openMs)}, ${Math.round(RECORDS / (openMs / 1000))} records/s`);
console.log(`apply alone (records already opened), median: ${ms(median(applyOnly))}`);
console.log(`open and apply one record at a time: ${ms(oneByOne)}`);
console.log(`bare crypto.subtle.verify x ${RECORDS}, awaited one by one: ${ms(vSerial)}`);
console.log(`bare crypto.subtle.verify x ${RECORDS}, all at once: ${ms(vParallel)}`);
console.log(`openAll / bare verify (one by one): ${(openMs / vSerial).toFixed(2)}x  (target 1.5x)`);
console.log(`openAll / bare verify (all at once): ${(openMs / vParallel).toFixed(2)}x`);

const copy = { base: emptyLive(), ...cold.held, storeFull: false };
const store = jsonStore();
const saves = [];
for (let i = 0; i < RUNS; i++) {
  const t0 = performance.now();
  await persist(copy, store, 'lumora.log.bench', Date.now());
  saves.push(performance.now() - t0);
}
console.log(`persist of ${copy.records.length} records (${(store.size() / 1e6).toFixed(2)} MB of JSON): median ${ms(median(saves))}, first ${ms(saves[0])}, max ${ms(Math.max(...saves))}  (target 50 ms)`);
