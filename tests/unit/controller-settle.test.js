// The record chain's saves of a large desk copy on a fake world: each batch adds only what it
// brought, and once the desk has been quiet a while the copy is written whole again.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';

import { SETTLE_MS, createController } from '../../page/src/desk/controller.js';
import { TAIL_FROM, partKey } from '../../page/src/desk/copy-tail.js';
import { HEADS, logKey } from '../../page/src/desk/store.js';
import { BOARD, ESCALATION } from '../../page/src/desk/signal.js';
import { sealedDesk } from '../support/desk.js';
import { memoryStore } from '../support/store.js';
import { fakeWorld } from '../support/world.js';
import { until } from '../support/until.js';

const quiet = () => {};
const views = Object.fromEntries(['openStart', 'askName', 'startConsole', 'headChanged', 'startTrader',
  'traderChanged', 'renamed', 'tick'].map((n) => [n, quiet]));

let d;
let all;
before(async () => {
  d = await sealedDesk(2);
  const [a, b] = d.people;
  await d.post({ t: 'board', name: 'Desk A', board: BOARD, escalation: ESCALATION });
  await d.post({ t: 'join', id: a.id, name: 'Ann', location: 'London', x: a.box.publicKey }, 0);
  await d.post({ t: 'join', id: b.id, name: 'Bob', location: 'Oslo', x: b.box.publicKey }, 1);
  for (let i = 1; d.records.length < 200; i++) {
    await d.post({ t: 'send', signal: 'risk', items: [{ id: `s${i}`, person: a.id }, { id: `s${i + 1000}`, person: b.id }] });
  }
  all = d.records.slice();
});

test('a large copy takes each batch as a part, and is written whole once the desk is quiet', async () => {
  d.records = all.slice(0, 180);
  const store = memoryStore({ [HEADS]: { [d.channel]: d.headEntry('Desk A') } });
  const world = fakeWorld({ desk: d, store, hash: '#head=' + d.channel });
  const ctx = createController(world, views);
  await ctx.route();
  await ctx.boot();
  d.records = all;
  const key = logKey(d.channel);
  const whole = store.data.get(key);
  assert.ok(whole.length >= TAIL_FROM, 'the fixture is a large copy');

  for (const r of all.slice(180, 190)) await ctx.ingest([r]);
  assert.equal(store.data.get(key), whole, 'batches do not write the copy whole');
  assert.ok(store.data.has(partKey(key, 10)));
  // A batch just before the quiet time ends puts the whole write off again.
  await world.clock.advance(SETTLE_MS - 10);
  await ctx.ingest([all[190]]);
  await world.clock.advance(SETTLE_MS - 10);
  assert.equal(store.data.get(key), whole);

  await world.clock.advance(20);
  // The whole write makes its proof off the main thread.
  await until(() => store.value(key).proof.last === 191);
  const stored = store.value(key);
  assert.deepEqual(stored.records.map((r) => r.q), all.slice(0, 191).map((r) => r.q));
  assert.equal(stored.proof.last, 191);
  assert.deepEqual([...store.data.keys()].filter((k) => k.startsWith(key + '.')), []);
  assert.deepEqual(world.clock.pending({ except: [250, 15000] }), [], 'nothing more to write');
});

test('a start from a copy with a tail writes it whole once the desk is quiet', async () => {
  d.records = all.slice(0, 180);
  const store = memoryStore({ [HEADS]: { [d.channel]: d.headEntry('Desk A') } });
  const first = createController(fakeWorld({ desk: d, store, hash: '#head=' + d.channel }), views);
  await first.route();
  await first.boot();
  d.records = all;
  for (const r of all.slice(180, 185)) await first.ingest([r]);
  const key = logKey(d.channel);
  assert.ok(store.data.has(partKey(key, 5)));

  // Reopened while the relay has three more records: they join the tail at the start.
  d.records = all.slice(0, 188);
  const again = memoryStore();
  for (const [k, v] of store.data) again.data.set(k, v);
  const world = fakeWorld({ desk: d, store: again, hash: '#head=' + d.channel });
  const ctx = createController(world, views);
  await ctx.route();
  await ctx.boot();
  assert.equal(ctx.S.live.last, 188);
  await world.clock.advance(SETTLE_MS);
  await until(() => again.value(key).proof.last === 188);
  const stored = again.value(key);
  assert.deepEqual([...again.data.keys()].filter((k) => k.startsWith(key + '.')), []);
});
