// Randomised outside input for replay: whatever a record holds, apply never throws, `last`
// only grows, the bounds hold, and the same records give the same desk on every copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { apply, emptyLive } from '../../page/src/desk/live.js';
import { freeze, thaw } from '../../page/src/desk/copy.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { KEY_A, KEY_B, BOX_A, tid } from './live-helpers.js';

/** Small seeded generator, so a failure can be replayed from its seed. */
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TYPES = ['board', 'join', 'remove', 'move', 'send', 'mark', 'cancel', 'guard', 'policy',
  'other', '', 'constructor', '__proto__', 'toString', 'hasOwnProperty'];
const FIELDS = ['t', 'id', 'name', 'location', 'x', 'board', 'escalation', 'items', 'signal',
  'item', 'state', 'by', 'rule', 'symbol', 'lot', 'action', 'policy', 'part', 'of', 'e', 'to',
  'person', 'note', 'n', 'c', 'growMs', 'notifyMs', 'key', 'label', 'colour', 'sticky', 'base',
  'risk', 'master', 'maxLot', '__proto__', 'constructor', 'toString', 'valueOf', 'length'];
const TEXTS = [...TYPES, tid(1), tid(2), tid(3), 's1', 's2', 's3', 's999999999', 's0', 'limits',
  'risk', 'call', 'delivered', 'seen', 'done', 'cancelled', 'closed', 'warned', KEY_A, KEY_B,
  BOX_A, '0123456789abcdef01234567', '#ffa630', '1', '9', ' ', '\u0000\u0001x\u001f', 'Ann',
  'London', 'x'.repeat(500), '😀', 'loc:London', 'all'];
const NUMBERS = [0, 1, 2, 3, -1, 0.5, 1.5, 20, 21, 100, 101, 1e300, -1e300, 2 ** 53, 1e-9,
  Number.MAX_SAFE_INTEGER];

function generator(seed) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const value = (depth) => {
    const k = r();
    if (depth <= 0 || k < 0.55) {
      const s = r();
      if (s < 0.1) return null;
      if (s < 0.2) return r() < 0.5;
      if (s < 0.45) return pick(NUMBERS);
      return pick(TEXTS);
    }
    if (k < 0.75) return Array.from({ length: Math.floor(r() * 5) }, () => value(depth - 1));
    return object(depth - 1);
  };
  const object = (depth) => {
    const o = {};
    const n = Math.floor(r() * 6);
    for (let i = 0; i < n; i++) {
      // JSON.parse makes __proto__ an own member; so must we.
      Object.defineProperty(o, pick(FIELDS), {
        value: value(depth), enumerable: true, writable: true, configurable: true,
      });
    }
    return o;
  };
  // Events that look like the real ones get further into each rule than random values.
  const entry = () => ({ id: pick(['s1', 's2', 's3', 's42', value(1)]), person: pick([tid(1), tid(2), value(1)]),
    note: value(1), n: pick(['0123456789abcdef01234567', value(0)]), c: pick(['c', value(1)]) });
  const event = () => {
    const t = pick(TYPES);
    const ev = { t, ...object(2) };
    if (r() < 0.7) ev.id = pick([tid(1), tid(2), tid(3), value(1)]);
    if (r() < 0.6) ev.name = pick(['Ann', 'Bob', value(1)]);
    if (r() < 0.3) ev.board = pick([BOARD, value(2)]);
    if (r() < 0.3) ev.escalation = pick([{ growMs: 5, notifyMs: 10 }, value(2)]);
    if (r() < 0.5) ev.items = Array.from({ length: Math.floor(r() * 4) }, entry);
    if (r() < 0.5) ev.item = pick(['s1', 's2', 's3', value(1)]);
    if (r() < 0.5) ev.signal = pick(['risk', 'limits', value(1)]);
    if (r() < 0.5) ev.state = pick(['delivered', 'seen', 'done', value(1)]);
    if (r() < 0.5) ev.by = pick([tid(1), tid(2), value(1)]);
    if (t === 'move') Object.assign(ev, { part: pick([1, 2, 3, value(0)]), of: pick([1, 2, 3, 21, value(0)]),
      e: pick([KEY_B, value(0)]), to: Array.from({ length: Math.floor(r() * 3) }, entry) });
    if (t === 'policy' && r() < 0.7) ev.policy = value(3);
    return ev;
  };
  const record = (last) => {
    if (r() < 0.03) return value(3);
    const q = r() < 0.9 ? last + 1 + Math.floor(r() * 3) : value(0);
    const ts = r() < 0.9 ? Math.floor(r() * 1e6) : value(0);
    const ev = r() < 0.85 ? event() : value(3);
    const head = r() < 0.8 ? r() < 0.6 : value(0);
    const signer = pick([null, KEY_A, KEY_B, undefined, value(0)]);
    return { q, ts, ev, head, signer };
  };
  return { record };
}

test('apply survives arbitrary records; last only grows; the same records give the same desk', () => {
  for (let seed = 1; seed <= 250; seed++) {
    const { record } = generator(seed);
    const live = emptyLive();
    const records = [];
    for (let i = 0; i < 200; i++) {
      const rec = record(live.last);
      records.push(rec);
      const before = live.last;
      const text = JSON.stringify(rec);
      let result;
      assert.doesNotThrow(() => { result = apply(live, rec); }, `seed ${seed}, record ${i}: ${text}`);
      assert.equal(typeof result, 'boolean');
      assert.ok(Number.isInteger(live.last) && live.last >= before, `seed ${seed}: last went back`);
      assert.equal(JSON.stringify(rec), text, `seed ${seed}: apply changed its record`);
    }
    assert.ok(live.desk.people.length <= 50 && live.hits.length <= 500 && live.rejected.length <= 50);
    const frozen = freeze(live);
    const thawed = thaw(frozen);
    assert.ok(thawed, `seed ${seed}: the desk no longer thaws`);
    // The stored form's checks take what replay builds exactly as it is.
    assert.deepEqual(freeze(thawed), frozen, `seed ${seed}: thawing changed the desk`);
    const again = emptyLive();
    for (const rec of records) apply(again, structuredClone(rec));
    assert.deepEqual(freeze(again), frozen, `seed ${seed}: replay differs`);
  }
});

test('apply never throws for any value as the live desk record', () => {
  const { record } = generator(99);
  for (let i = 0; i < 2000; i++) {
    const live = emptyLive();
    assert.doesNotThrow(() => apply(live, record(0)));
  }
  const damaged = ['desk', 'removed', 'hits', 'former', 'rejected', 'moving', 'reserved']
    .map((k) => ({ ...emptyLive(), [k]: null }))
    .concat([{ ...emptyLive(), removed: [] }, { ...emptyLive(), desk: { ...emptyLive().desk, people: {} } }]);
  for (const bad of [null, undefined, 5, 'x', [], {}, ...damaged]) {
    assert.doesNotThrow(() => apply(emptyLive(), bad));
    for (const { ev } of [{ ev: { t: 'join', id: tid(1), name: 'A' } }, { ev: { t: 'guard', by: tid(1) } },
      { ev: { t: 'remove', id: tid(1) } }, { ev: { t: 'send', signal: 'risk', items: [{ id: 's1', person: tid(1) }] } }]) {
      assert.doesNotThrow(() => apply(bad, { q: 1, ts: 1, ev, head: true }));
    }
  }
});
