// The local store over the web view's storage: damage reads as the fallback, a refused write
// says so and keeps the value stored before.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { HEADS, headEntry, localStore, putHead, readHeads } from '../../page/src/desk/store.js';
import { memoryStorage } from '../support/store.js';

test('reads: the value, or the fallback for absent, damaged or unreadable storage', () => {
  const raw = memoryStorage({ a: '{"x":1}', b: '{"x":', c: 'null', d: '"text"', e: '' });
  const store = localStore(raw);
  const cases = [['a', { x: 1 }], ['b', 'fb'], ['c', null], ['d', 'text'], ['e', 'fb'], ['missing', 'fb']];
  for (const [key, want] of cases) assert.deepEqual(store.get(key, 'fb'), want, key);
  raw.broken = true;
  assert.equal(store.get('a', 'fb'), 'fb');
  assert.equal(localStore(null).get('a', 'fb'), 'fb');
});

test('writes: true when taken; a refused or impossible write is false and the old value stays', () => {
  const raw = memoryStorage();
  const store = localStore(raw);
  assert.equal(store.put('k', { n: 1 }), true);
  assert.equal(raw.data.get('k'), '{"n":1}');
  raw.full = true;
  assert.equal(store.put('k', { n: 2 }), false);
  store.set('k', { n: 3 });
  assert.deepEqual(store.get('k', null), { n: 1 });
  raw.full = false;
  const loop = {};
  loop.self = loop;
  for (const v of [loop, undefined, () => 1, 10n]) assert.equal(store.put('k', v), false);
  assert.deepEqual(store.get('k', null), { n: 1 });
  raw.broken = true;
  assert.equal(store.put('k', 1), false);
  store.remove('k');
  raw.broken = false;
  assert.deepEqual(store.get('k', null), { n: 1 }, 'a failed remove changes nothing');
  assert.equal(localStore(null).put('k', 1), false);
});

test('the heads map: damage reads as empty, only own entries are found, one entry is put beside the rest', () => {
  for (const text of ['[1]', '"x"', '7', 'null', '{"a":']) {
    assert.deepEqual(readHeads(localStore(memoryStorage({ [HEADS]: text }))), {}, text);
  }
  const store = localStore(memoryStorage({ [HEADS]: JSON.stringify({ a: { name: 'A' }, b: 'junk' }) }));
  const heads = readHeads(store);
  assert.deepEqual(headEntry(heads, 'a'), { name: 'A' });
  for (const ch of ['b', 'c', '__proto__', 'constructor', 'toString', undefined]) {
    assert.equal(headEntry(heads, ch), null, String(ch));
  }
  assert.equal(putHead(store, 'c', { name: 'C' }), true);
  assert.deepEqual(Object.keys(readHeads(store)), ['a', 'b', 'c']);
});
