// A start that takes the stored proof of the last replay instead of opening every held record,
// with real sealed records, a store held in memory and Web Crypto's calls counted.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { RULES, emptyLive, openAll, reserveItemIds } from '../../page/src/desk/live.js';
import { fold, freeze, loadLocal, persist, startCopy } from '../../page/src/desk/copy.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { deskKeys, newCode, sealEvent } from '../../page/src/desk/kasa.js';
import { sealedDesk, memoryStore, relayOf, canon } from './live-helpers.js';
import { joinOf } from '../support/events.js';

const KEY = 'lumora.log.00112233445566778899aabbccddeeff';
const now = () => 1_700_000_000_000;

// Every verification and decryption the page asks Web Crypto for.
const subtle = globalThis.crypto.subtle;
const calls = { verify: 0, decrypt: 0 };
const real = { verify: subtle.verify, decrypt: subtle.decrypt };
before(() => {
  subtle.verify = function verify(...args) {
    calls.verify += 1;
    return real.verify.apply(this, args);
  };
  subtle.decrypt = function decrypt(...args) {
    calls.decrypt += 1;
    return real.decrypt.apply(this, args);
  };
});
after(() => {
  subtle.verify = real.verify;
  subtle.decrypt = real.decrypt;
});

/** The Web Crypto calls `run` makes. */
async function counted(run) {
  const from = { ...calls };
  const value = await run();
  return { value, verify: calls.verify - from.verify, decrypt: calls.decrypt - from.decrypt };
}

let d;
let records;
before(async () => {
  d = await sealedDesk(3);
  const [a, b, c] = d.people;
  await d.post({ t: 'board', name: 'Rates', board: BOARD });
  await d.post(joinOf(a, 'Ann', 'London'), 0);
  await d.post(joinOf(b, 'Bob', 'Oslo'), 1);
  await d.post(joinOf(c, 'Cem', 'Oslo', { key: false }), null);
  for (let i = 1; i <= 6; i++) {
    await d.post({ t: 'send', signal: i % 2 ? 'risk' : 'call', items: [{ id: `s${i}`, person: a.id }, { id: `s${i + 10}`, person: b.id }] });
    await d.post({ t: 'mark', item: `s${i}`, state: i % 3 ? 'done' : 'seen', by: a.id }, 0);
  }
  // Bob's key answering for Ann: rejected.
  await d.post({ t: 'mark', item: 's2', state: 'done', by: a.id }, 1);
  await d.post({ t: 'policy', policy: { base: { maxLot: 2 }, risk: {}, master: 80 }, items: [{ id: 's30', person: b.id, note: 'Lots down' }] });
  await d.post({ t: 'guard', by: b.id, rule: 'Max lot', symbol: 'EURUSD', lot: 3, action: 'closed' }, null);
  // Sealed for another desk: held, never opens.
  d.postSealed(await sealEvent(await deskKeys(newCode()), { t: 'cancel', item: 's11' }, d.head.privateJwk));
  await d.post({ t: 'cancel', item: 's12' });
  await d.post({ t: 'remove', id: c.id });
  await d.post({ t: 'mark', item: 's13', state: 'delivered', by: b.id }, 1);
  records = d.records.slice();
});

const sameDesk = (a, b, what) => assert.equal(canon(freeze(a)), canon(freeze(b)), what);
const start = (store, relay, publicKey = d.head.publicKey) =>
  startCopy({ store, key: KEY, keys: d.keys, publicKey, fetchAfter: relay.fetchAfter, now });

/**
 * A store holding the copy a start from nothing saved, with a proof, after `reserve` ids were
 * handed out here and the oldest `folded` records were folded into the base.
 */
async function provenStore(upTo = records.length, { reserve = 0, folded = 0 } = {}) {
  const store = memoryStore();
  const first = await start(store, relayOf(() => records.slice(0, upTo)));
  if (reserve) reserveItemIds(first.copy.live, reserve);
  if (folded) await fold(first.copy, folded, now());
  if (reserve || folded) await persist(first.copy, store, KEY, now());
  return store;
}

/** The same stored value without its proof: what a start replays in full. */
function withoutProof(store) {
  const { proof, ...rest } = store.get(KEY, null);
  return memoryStore({ [KEY]: rest });
}

describe('a start from a copy saved with its proof', () => {
  test('gives the desk of a full replay without verifying or opening a single record', async () => {
    // The base holds the first sends, some answered later in the held records.
    const store = await provenStore(records.length, { reserve: 3, folded: 9 });
    const saved = store.get(KEY, null);
    assert.equal(saved.v, 2);
    assert.equal(saved.proof.rules, RULES);
    assert.equal(saved.proof.count, records.length - 9);
    // Signals the held records left as they are in the base are not stored twice.
    assert.deepEqual(saved.proof.live.desk.items.filter(Number.isInteger), [0, 1, 2]);
    const full = await start(withoutProof(store), relayOf(() => records));
    assert.equal(full.proved, false);

    const writes = store.writes;
    const fast = await counted(() => start(store, relayOf(() => records)));
    assert.deepEqual([fast.verify, fast.decrypt], [0, 0]);
    const out = fast.value;
    assert.equal(out.proved, true);
    assert.equal(out.error, null);
    // Ids handed out here before the save are not kept, as after a full replay.
    sameDesk(out.copy.live, full.copy.live);
    sameDesk(out.copy.base, full.copy.base);
    assert.deepEqual(out.copy.records, records.slice(9));
    assert.equal(out.copy.opened.length, records.length - 9);
    assert.ok(out.copy.opened.every((o) => o === undefined));
    // Nothing new: the copy is stored as it is already.
    assert.equal(store.writes, writes);
    assert.equal(canon(store.get(KEY, null)), canon(saved));
  });

  test('older code reads the copy saved with its proof as before', async () => {
    const store = await provenStore();
    // What older code reads is all there; it passes over what it does not know.
    const stored = store.get(KEY, null);
    assert.equal(stored.v, 2);
    for (const k of ['base', 'proof', 'records']) assert.ok(Object.hasOwn(stored, k), k);
    const { copy, replay } = loadLocal(store, KEY);
    await openAll(copy, replay, d.keys, d.head.publicKey);
    const full = { live: emptyLive(), records: [], opened: [] };
    await openAll(full, records, d.keys, d.head.publicKey);
    sameDesk(copy.live, full.live);
  });

  test('records the relay has after the copy are opened alone, and saved with a new proof', async () => {
    const store = await provenStore(records.length - 3);
    const fast = await counted(() => start(store, relayOf(() => records)));
    assert.equal(fast.value.proved, true);
    // Two trader-signed answers and one head-signed event.
    assert.deepEqual([fast.verify, fast.decrypt], [3, 3]);
    const again = await counted(() => start(store, relayOf(() => records)));
    assert.equal(again.value.proved, true);
    assert.equal(again.verify, 0);
    const full = await start(withoutProof(store), relayOf(() => records));
    sameDesk(again.value.copy.live, full.copy.live);
    assert.deepEqual(again.value.copy.records.map((r) => r.q), records.map((r) => r.q));
  });

  test('the rest of the catch-up goes as after a full replay', async () => {
    // The relay's new count, sealed once so both starts get the same records.
    const again = [];
    for (const [q, id] of [[1, 's40'], [2, 's41']]) {
      again.push({ q, ts: 9000 + q, e: await sealEvent(d.keys, { t: 'send', signal: 'go', items: [{ id, person: d.people[1].id }] }, d.head.privateJwk) });
    }
    const cases = [
      ['the relay read fails', records.length, 0, async () => { throw new Error('The relay is not answering.'); }],
      ['the relay has started counting again', records.length, 0, relayOf(() => again).fetchAfter],
      // Records 2 and 3 held over the base, and two records in the new count.
      ['the relay counts again, as many records as the copy held', 3, 1, relayOf(() => again).fetchAfter],
    ];
    for (const [what, upTo, folded, fetchAfter] of cases) {
      const store = await provenStore(upTo, { folded });
      const slow = withoutProof(store);
      const a = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter, now });
      const b = await startCopy({ store: slow, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter, now });
      assert.equal(a.proved, true, what);
      assert.equal(String(a.error), String(b.error), what);
      sameDesk(a.copy.live, b.copy.live, what);
      sameDesk(a.copy.base, b.copy.base, what);
      assert.deepEqual(a.copy.records.map((r) => r.q), b.copy.records.map((r) => r.q), what);
      // Both saved the same copy, with the same proof.
      assert.ok(store.get(KEY, null).proof, what);
      assert.equal(canon(store.get(KEY, null)), canon(slow.get(KEY, null)), what);
    }
  });
});

describe('a stored copy that no longer matches its proof is replayed in full', () => {
  // Each changes the stored value as read back; the start must give what a full replay of
  // that value gives.
  const cases = [
    ['a record changed', (v) => { v.records[5] = { ...v.records[5], ts: v.records[5].ts + 1 }; }],
    ['a record added', (v) => { v.records.push(records[v.records.length]); }],
    ['a record removed from the middle', (v) => { v.records.splice(7, 1); }],
    ['the first record removed', (v) => { v.records.shift(); }],
    ['the base changed', (v) => { v.base.name = 'Other'; }],
    ['other replay rules', (v) => { v.proof.rules = RULES + 1; }],
    ['the proof without rules', (v) => { delete v.proof.rules; }],
    ['a damaged digest', (v) => { v.proof.digest = v.proof.digest.replace(/^./, (c) => (c === '0' ? '1' : '0')); }],
    ['the proof desk changed', (v) => { v.proof.live.desk.people[0].name = 'Eve'; }],
    ['the proof desk not a desk', (v) => { v.proof.live = 'lost'; }],
    ['the proof desk failing its checks', (v) => { v.proof.live.desk.board = []; }],
    ['the proof count wrong', (v) => { v.proof.count += 1; }],
    ['the proof not an object', (v) => { v.proof = [v.proof]; }],
  ];

  test('each kind of mismatch', async () => {
    const proven = await provenStore(records.length - 2);
    for (const [what, spoil] of cases) {
      const value = proven.get(KEY, null);
      spoil(value);
      const store = memoryStore({ [KEY]: value });
      const { proof, ...rest } = value;
      const slow = memoryStore({ [KEY]: rest });
      const a = await counted(() => start(store, relayOf(() => records)));
      const b = await start(slow, relayOf(() => records));
      assert.equal(a.value.proved, false, what);
      assert.ok(a.verify > 0, what);
      sameDesk(a.value.copy.live, b.copy.live, what);
      sameDesk(a.value.copy.base, b.copy.base, what);
      assert.deepEqual(a.value.copy.records.map((r) => r.q), b.copy.records.map((r) => r.q), what);
      // Saved again with a proof that holds.
      const again = await counted(() => start(store, relayOf(() => records)));
      assert.equal(again.value.proved, true, what);
      assert.equal(again.verify, 0, what);
    }
  });

  test('a copy opened with another head key', async () => {
    const store = await provenStore();
    const stranger = (await sealedDesk(0)).head.publicKey;
    const a = await start(store, relayOf(() => records), stranger);
    const b = await start(withoutProof(await provenStore()), relayOf(() => records), stranger);
    assert.equal(a.proved, false);
    sameDesk(a.copy.live, b.copy.live);
    // No head event counts under that key.
    assert.equal(a.copy.live.name, '');
  });
});

describe('folding after a start from the proof', () => {
  test('opens only the records it folds and gives the base of a full replay', async () => {
    const store = await provenStore();
    const fast = (await start(store, relayOf(() => records))).copy;
    const full = (await start(withoutProof(store), relayOf(() => records))).copy;
    // The first 9 records: the board, three joins, two sends and their answers; one unsigned join.
    const folded = await counted(() => fold(fast, 9, now()));
    assert.equal(folded.decrypt, 9);
    assert.equal(folded.verify, 8);
    await fold(full, 9, now());
    sameDesk(fast.base, full.base);
    sameDesk(fast.live, full.live);
    assert.equal(fast.opened.length, fast.records.length);
    assert.ok(fast.opened.every((o) => o === undefined));
  });

  test('a refused write folds as it does without a proof', async () => {
    // Two records come from the relay, so the start saves.
    const proven = await provenStore(records.length - 2);
    // Takes a copy of at most 10 records.
    const small = (s) => { s.refuse = (_k, text) => JSON.parse(text).records.length > 10; return s; };
    const a = await start(small(proven), relayOf(() => records));
    const b = await start(small(withoutProof(proven)), relayOf(() => records));
    assert.equal(a.proved, true);
    assert.equal(a.copy.records.length, b.copy.records.length);
    assert.ok(a.copy.records.length <= 10);
    sameDesk(a.copy.base, b.copy.base);
    sameDesk(a.copy.live, b.copy.live);
    assert.equal(a.copy.storeFull, false);
    const back = await counted(() => start(proven, relayOf(() => records)));
    assert.equal(back.value.proved, true);
    assert.equal(back.verify, 0);
    sameDesk(back.value.copy.live, b.copy.live);
  });

  test('when even the smallest copy fits only without its proof, it is written without', async () => {
    const store = memoryStore();
    store.refuse = (_k, text) => 'proof' in JSON.parse(text);
    const out = await start(store, relayOf(() => records));
    assert.equal(out.copy.storeFull, false);
    assert.equal(out.copy.records.length, 1);
    assert.equal('proof' in store.get(KEY, null), false);
    const next = await start(store, relayOf(() => records));
    assert.equal(next.proved, false);
    sameDesk(next.copy.live, out.copy.live);
  });
});
