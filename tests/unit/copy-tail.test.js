// Saves of a large desk copy that add only what changed: what the store holds after every
// single write (a crash can stop between any two), after damage and after refused writes loads
// to the desk a full replay of the records it holds gives, and catches up to the whole desk.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';

import { emptyLive, openAll } from '../../page/src/desk/live.js';
import { KEEP_LOCAL, freeze, loadLocal, persist, settle, startCopy } from '../../page/src/desk/copy.js';
import { TAIL_FROM, TAIL_PARTS, partKey } from '../../page/src/desk/copy-tail.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { sealedDesk, memoryStore, relayOf, canon } from './live-helpers.js';

const KEY = 'lumora.log.00112233445566778899aabbccddeeff';
const now = () => 1_700_000_000_000;
const FIRST = 160;

let d;
let records;
/** The frozen live desk after a full replay of the first n records, by n. */
let desks;

before(async () => {
  d = await sealedDesk(3);
  const [a, b] = d.people;
  await d.post({ t: 'board', name: 'Rates', board: BOARD });
  await d.post({ t: 'join', id: a.id, name: 'Ann', location: 'London', x: a.box.publicKey }, 0);
  await d.post({ t: 'join', id: b.id, name: 'Bob', location: 'Oslo', x: b.box.publicKey }, 1);
  for (let i = 1; d.records.length < 300; i++) {
    await d.post({ t: 'send', signal: i % 2 ? 'risk' : 'call', items: [{ id: `s${i}`, person: a.id }, { id: `s${i + 1000}`, person: b.id }] });
    await d.post({ t: 'mark', item: `s${i}`, state: 'done', by: a.id }, 0);
  }
  records = d.records.slice();
  const full = { live: emptyLive(), records: [], opened: [] };
  desks = [canon(freeze(full.live))];
  for (const r of records) {
    await openAll(full, [r], d.keys, d.head.publicKey);
    desks.push(canon(freeze(full.live)));
  }
});

const failing = async () => {
  throw new Error('The relay is not answering.');
};
const start = (store, fetchAfter = failing) =>
  startCopy({ store, key: KEY, keys: d.keys, publicKey: d.head.publicKey, fetchAfter, now });

/** A memory store that keeps what it holds after every write and removal. */
function recordingStore() {
  const store = memoryStore();
  const states = [];
  const { put, remove } = store;
  store.put = (key, value) => {
    const ok = put(key, value);
    states.push(new Map(store.data));
    return ok;
  };
  store.remove = (key) => {
    remove(key);
    states.push(new Map(store.data));
  };
  return { store, states };
}

/** A fresh store holding these texts. @param {Map<string, string>} data */
function storeOf(data) {
  const store = memoryStore();
  for (const [k, v] of data) store.data.set(k, v);
  return store;
}

/**
 * What a page does: a start from the relay's first records, then one batch and one save per
 * record; `during(i, store)` may change the store before save i.
 */
async function run(store, { upTo = records.length, during = () => {} } = {}) {
  const { copy } = await start(store, relayOf(() => records.slice(0, FIRST)).fetchAfter);
  for (let i = FIRST; i < upTo; i++) {
    await openAll(copy, [records[i]], d.keys, d.head.publicKey);
    during(i, store);
    await persist(copy, store, KEY, now());
  }
  return copy;
}

/** The desk a start from this store alone (the relay not answering) gives, checked whole. */
async function loadsConsistently(store, what) {
  const before = storeOf(store.data);
  const { copy } = await start(store);
  const last = copy.live.last;
  assert.equal(canon(freeze(copy.live)), desks[last], `${what}: the desk of a full replay of records 1 to ${last}`);
  // Older code reads the copy's own value and nothing else.
  const old = loadLocal(before, KEY);
  await openAll(old.copy, old.replay, d.keys, d.head.publicKey);
  assert.equal(canon(freeze(old.copy.live)), desks[old.copy.live.last], `${what}: as older code reads it`);
  assert.ok(old.copy.live.last <= last, what);
  return last;
}

describe('saves of a large desk copy', () => {
  test('add only what changed, and a start from them gives the desk of a full replay', async () => {
    const store = memoryStore();
    const { copy } = await start(store, relayOf(() => records.slice(0, FIRST)).fetchAfter);
    assert.ok(store.data.get(KEY).length >= TAIL_FROM, 'the fixture is a large copy');
    const whole = store.data.get(KEY);
    const writes = store.writes;
    for (let i = FIRST; i < FIRST + 10; i++) {
      await openAll(copy, [records[i]], d.keys, d.head.publicKey);
      await persist(copy, store, KEY, now());
    }
    assert.equal(store.data.get(KEY), whole, "the copy's own value is not written again");
    assert.equal(store.writes - writes, 10, 'one write a save');
    assert.ok(store.data.get(partKey(KEY, 10)).length < 2000, 'a part holds what one batch added');

    const again = await start(store, relayOf(() => records.slice(0, FIRST + 10)).fetchAfter);
    assert.equal(again.proved, true);
    assert.equal(again.error, null);
    assert.equal(canon(freeze(again.copy.live)), desks[FIRST + 10]);
    assert.deepEqual(again.copy.records.map((r) => r.q), copy.records.map((r) => r.q));

    // Once quiet, the copy is written whole again and its parts go.
    await settle(again.copy, store, KEY, now());
    assert.notEqual(store.data.get(KEY), whole);
    assert.equal([...store.data.keys()].filter((k) => k !== KEY).length, 0);
    const settled = await start(store);
    assert.deepEqual(settled.copy.records.map((r) => r.q), copy.records.map((r) => r.q));
    assert.ok(settled.copy.opened.every((o) => o === undefined), 'taken from the proof, nothing opened');
    assert.equal(canon(freeze(settled.copy.live)), desks[FIRST + 10]);
  });

  test('every state the store passes through loads to a full replay of what it holds', async () => {
    // Long enough for tails to fill up and the copy to be written whole between them, with
    // refused writes on the way: first only parts, then everything.
    const { store, states } = recordingStore();
    const refusing = new Set();
    store.refuse = (key) => refusing.has('all') || (refusing.has('parts') && key !== KEY);
    const copy = await run(store, {
      during(i) {
        refusing.clear();
        if (i >= 200 && i < 205) refusing.add('parts');
        if (i >= 230 && i < 236) refusing.add('all');
      },
    });
    assert.equal(copy.storeFull, false);
    assert.ok(records.length - FIRST > TAIL_PARTS + 5, 'the tail filled up at least once');
    let highest = 0;
    for (const [i, data] of states.entries()) {
      const last = await loadsConsistently(storeOf(data), `state ${i}`);
      assert.ok(last >= highest, `state ${i} keeps what was stored before`);
      highest = Math.max(highest, last);
    }
    assert.equal(highest, records.length);
    // The last state is the whole desk, with or without the relay.
    const last = storeOf(states.at(-1));
    assert.equal(await loadsConsistently(last, 'the end'), records.length);
  });

  test('a damaged, missing or stray part ends the tail there, and the relay gives the rest', async () => {
    const store = memoryStore();
    await run(store, { upTo: FIRST + 20 });
    const part = (n) => store.value(partKey(KEY, n));
    const cases = [
      ['a part cut short', 5, (s) => s.data.set(partKey(KEY, 5), s.data.get(partKey(KEY, 5)).slice(0, 40))],
      ['a part missing', 5, (s) => s.data.delete(partKey(KEY, 5))],
      ['a part from another tail', 5, (s) => s.data.set(partKey(KEY, 5), JSON.stringify({ ...part(5), prev: 'f'.repeat(16) }))],
      ['a part whose records go back', 5, (s) => s.data.set(partKey(KEY, 5), JSON.stringify({ ...part(5), records: [records[FIRST]] }))],
      ['a part that skips ahead', 5, (s) => s.data.set(partKey(KEY, 5), JSON.stringify({ ...part(5), after: part(5).after + 1 }))],
      ['the first part not JSON', 1, (s) => s.data.set(partKey(KEY, 1), '{"prev":')],
    ];
    for (const [what, n, damage] of cases) {
      const damaged = storeOf(store.data);
      damage(damaged);
      // The desk as the parts before it left it.
      assert.equal(await loadsConsistently(damaged, what), FIRST + n - 1, what);
      const caught = await start(storeOf(damaged.data), relayOf(() => records.slice(0, FIRST + 20)).fetchAfter);
      assert.equal(canon(freeze(caught.copy.live)), desks[FIRST + 20], `${what}: caught up`);
    }
  });

  test('a part left from before the last whole write is never read', async () => {
    // A whole write taken, then the page stopped before its old parts were taken away.
    const { store, states } = recordingStore();
    await run(store, { upTo: FIRST + 10 });
    const { copy } = await start(storeOf(states.at(-1)));
    const fresh = storeOf(states.at(-1));
    await persist(copy, { get: fresh.get, put: fresh.put }, KEY, now());
    assert.ok(fresh.data.has(partKey(KEY, 3)), 'the old parts are still there');
    // New parts after the whole write, fewer than the old ones.
    const next = await start(fresh, relayOf(() => records.slice(0, FIRST + 12)).fetchAfter);
    assert.equal(canon(freeze(next.copy.live)), desks[FIRST + 12]);
    assert.equal(await loadsConsistently(storeOf(fresh.data), 'stray parts after new ones'), FIRST + 12);
  });

  test(`beyond ${KEEP_LOCAL} held records a part folds the oldest into the base`, async () => {
    // Small records, all held: a copy that folds by count rather than by its budget.
    const many = await sealedDesk(1);
    const [a] = many.people;
    await many.post({ t: 'board', name: 'Rates', board: BOARD });
    await many.post({ t: 'join', id: a.id, name: 'Ann', location: 'London', x: a.box.publicKey }, 0);
    await many.post({ t: 'send', signal: 'risk', items: [{ id: 's1', person: a.id }] });
    while (many.records.length < KEEP_LOCAL + 30) await many.post({ t: 'mark', item: 's1', state: 'seen', by: a.id }, 0);
    const all = many.records;
    const io = (store, upTo) => ({ store, key: KEY, keys: many.keys, publicKey: many.head.publicKey, now,
      fetchAfter: relayOf(() => all.slice(0, upTo)).fetchAfter });
    const store = memoryStore();
    const { copy } = await startCopy(io(store, KEEP_LOCAL - 10));
    const whole = store.data.get(KEY);
    for (let i = KEEP_LOCAL - 10; i < all.length; i++) {
      await openAll(copy, [all[i]], many.keys, many.head.publicKey);
      await persist(copy, store, KEY, now());
    }
    assert.equal(store.data.get(KEY), whole, 'still only parts');
    assert.equal(copy.records.length, KEEP_LOCAL);
    const again = await startCopy(io(store, all.length));
    assert.equal(again.copy.base.last, all.length - KEEP_LOCAL);
    assert.equal(canon(freeze(again.copy.base)), canon(freeze(copy.base)));
    assert.equal(canon(freeze(again.copy.live)), canon(freeze(copy.live)));
    assert.deepEqual(again.copy.records.map((r) => r.q), copy.records.map((r) => r.q));
  });
});
