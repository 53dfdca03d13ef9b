// The first catch-up around the stored copy, with real sealed records, a store held in memory
// and a relay read over a list of records.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';

import { apply, emptyLive, openAll } from '../../page/src/desk/live.js';
import { fold, freeze, persist, startCopy, thaw } from '../../page/src/desk/copy.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { sealEvent } from '../../page/src/desk/kasa.js';
import { sealedDesk, memoryStore, relayOf, canon } from './live-helpers.js';
import { joinOf } from '../support/events.js';

const KEY = 'lumora.log.00112233445566778899aabbccddeeff';
const now = () => 1_700_000_000_000;

let d;
let first;
before(async () => {
  d = await sealedDesk(2);
  const [a, b] = d.people;
  await d.post({ t: 'board', name: 'Rates', board: BOARD });
  await d.post(joinOf(a, 'Ann', 'London'), 0);
  await d.post(joinOf(b, 'Bob', 'Oslo'), 1);
  for (let i = 1; i <= 3; i++) {
    await d.post({ t: 'send', signal: 'risk', items: [{ id: `s${i}`, person: a.id }] });
    await d.post({ t: 'mark', item: `s${i}`, state: 'done', by: a.id }, 0);
  }
  first = d.records.slice();
});

/** The desk everything was replayed onto at once, from a fresh start. */
async function reference(records) {
  const h = { live: emptyLive(), records: [], opened: [] };
  await openAll(h, records, d.keys, d.head.publicKey);
  return h.live;
}

/** Saves a copy holding these records (already folded up to `foldTo`). */
async function storedCopy(records, foldTo = 0) {
  const copy = { base: emptyLive(), live: emptyLive(), records: [], opened: [], storeFull: false };
  await openAll(copy, records, d.keys, d.head.publicKey);
  if (foldTo) await fold(copy, foldTo, now());
  const store = memoryStore();
  await persist(copy, store, KEY, now());
  return store;
}

const same = (a, b) => assert.equal(canon({ ...freeze(a), reserved: 0 }), canon({ ...freeze(b), reserved: 0 }));

function invariant(copy) {
  const b = thaw(freeze(copy.base));
  copy.records.forEach((r, i) => {
    if (copy.opened[i]) apply(b, copy.opened[i]);
    if (r.q > b.last) b.last = r.q;
  });
  same(b, copy.live);
}

describe('startCopy', () => {
  test('replays the stored copy, then what the relay has after it, and saves', async () => {
    const store = await storedCopy(first.slice(0, 5));
    const relay = relayOf(() => first);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.equal(out.error, null);
    assert.equal(out.changed, true);
    assert.deepEqual(relay.calls, [5]);
    assert.equal(out.copy.live.last, first.length);
    same(out.copy.live, await reference(first));
    assert.deepEqual(store.get(KEY, null).records.map((r) => r.q), first.map((r) => r.q));
    invariant(out.copy);
  });

  test('a bare list of records starting above 1: the missing front comes from the relay', async () => {
    const store = memoryStore({ [KEY]: first.slice(4) });
    const relay = relayOf(() => first);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.deepEqual(relay.calls, [0, first.length]);
    same(out.copy.live, await reference(first));
    assert.deepEqual(out.copy.records.map((r) => r.q), first.map((r) => r.q));
    assert.equal(store.get(KEY, null).v, 2);
    invariant(out.copy);
  });

  test('a copy holding only its newest records over a base fills the hole after the base', async () => {
    // The base holds records 1 to 3; the stored records are 6 to 9: 4 and 5 are missing.
    const full = await storedCopy(first, 3);
    const stored = full.get(KEY, null);
    assert.equal(stored.base.last, 3);
    stored.records = stored.records.filter((r) => r.q >= 6);
    const store = memoryStore({ [KEY]: stored });
    const relay = relayOf(() => first);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.equal(relay.calls[0], 3);
    same(out.copy.live, await reference(first));
    assert.deepEqual(out.copy.records.map((r) => r.q), [4, 5, 6, 7, 8, 9]);
    invariant(out.copy);
  });

  test('a stored desk that cannot be trusted is dropped whole and the desk is rebuilt from the relay', async () => {
    const spoil = [
      ['a move part of the wrong shape', (b) => { b.moving = [{ e: 'x', to: 5 }]; }],
      ['a removed id that is none', (b) => { b.removed = ['someone']; }],
      ['a trader entry that is no object', (b) => { b.desk.people.push(null); }],
    ];
    for (const [what, change] of spoil) {
      const full = await storedCopy(first, 4);
      const stored = full.get(KEY, null);
      change(stored.base);
      const store = memoryStore({ [KEY]: stored });
      const relay = relayOf(() => first);
      const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
      assert.equal(out.error, null, what);
      assert.equal(relay.calls[0], 0, what + ': caught up from the start');
      same(out.copy.live, await reference(first));
      assert.deepEqual(out.copy.records.map((r) => r.q), first.map((r) => r.q), what);
      // What is saved now thaws again.
      assert.ok(thaw(store.get(KEY, null).base), what);
      invariant(out.copy);
    }
  });

  test('a hole that cannot be filled: replays what the copy has', async () => {
    const cases = [
      ['the read fails', async () => { throw new Error('offline'); }],
      ['the answer is not readable', async () => ({ nothing: true })],
    ];
    for (const [what, fetchAfter] of cases) {
      const store = memoryStore({ [KEY]: first.slice(4) });
      const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter, now });
      assert.ok(out.error, what);
      // Joins and the board are lost with the front; the answers still count.
      assert.equal(out.copy.live.last, first.length, what);
      assert.equal(out.copy.live.desk.people.length, 0, what);
      assert.equal(out.copy.records.length, first.length - 4, what);
      assert.deepEqual(store.get(KEY, null).records.map((r) => r.q), first.slice(4).map((r) => r.q), what);
    }
  });

  test('a relay that counts again: the desk carries over and its records go on top', async () => {
    const store = await storedCopy(first);
    const before = await reference(first);
    d.restart();
    await d.post({ t: 'send', signal: 'call', items: [{ id: 's10', person: d.people[1].id }] });
    const again = d.records;
    const relay = relayOf(() => again);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.equal(out.error, null);
    assert.deepEqual(relay.calls, [first.length, 0]);
    const { live, base } = out.copy;
    assert.equal(live.last, 1);
    assert.equal(live.boardAt, null);
    assert.equal(live.name, 'Rates');
    // The same traders; record numbers start again, so keys count as bound before them all.
    assert.deepEqual(live.desk.people, before.desk.people.map((p) => ({ ...p, boundAt: 0 })));
    assert.deepEqual(live.desk.items.map((i) => i.id), ['s1', 's2', 's3', 's10']);
    assert.equal(base.last, 0);
    assert.equal(base.desk.items.length, 3);
    assert.deepEqual(out.copy.records.map((r) => r.q), [1]);
    invariant(out.copy);
    const saved = store.get(KEY, null);
    assert.equal(saved.base.last, 0);
    assert.equal(saved.records.length, 1);
  });

  test('a hole in front while the relay counts again: nothing of the new count goes in front', async () => {
    const store = memoryStore({ [KEY]: first.slice(3) });
    // The new count on the same channel, under the same keys and head key.
    const again = [];
    again.push({ q: 1, ts: 9000, e: await sealEvent(d.keys, { t: 'send', signal: 'go', items: [{ id: 's1', person: d.people[1].id }] }, d.head.privateJwk) });
    const relay = relayOf(() => again);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.deepEqual(relay.calls, [0, first.length, 0]);
    const s1 = out.copy.live.desk.items.find((i) => i.id === 's1');
    assert.equal(s1.person, d.people[0].id);
    assert.equal(s1.signal, 'risk');
    assert.deepEqual(out.copy.records.map((r) => r.q), [1]);
    invariant(out.copy);
  });

  test('a failed read after the stored records is reported; the desk keeps what it has and is saved', async () => {
    const store = await storedCopy(first.slice(0, 5));
    let calls = 0;
    const fetchAfter = async () => { calls += 1; throw new Error('The relay is not answering.'); };
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter, now });
    assert.equal(calls, 1);
    assert.equal(out.error.message, 'The relay is not answering.');
    assert.equal(out.copy.live.last, 5);
    assert.equal(store.get(KEY, null).records.length, 5);
  });

  test('no stored copy: everything from the relay', async () => {
    const store = memoryStore();
    const relay = relayOf(() => first);
    const out = await startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter: relay.fetchAfter, now });
    assert.deepEqual(relay.calls, [0]);
    same(out.copy.live, await reference(first));
    assert.equal(store.get(KEY, null).records.length, first.length);
  });
});
