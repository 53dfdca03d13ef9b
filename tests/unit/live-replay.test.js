// Replaying real sealed records: opened with the desk keys, applied in order, held with
// their opened forms.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';

import { apply, emptyLive, openAll } from '../../page/src/desk/live.js';
import { freeze } from '../../page/src/desk/copy.js';
import { deskKeys, newCode, openRecord, sealEvent } from '../../page/src/desk/kasa.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { sealedDesk } from './live-helpers.js';
import { joinOf } from '../support/events.js';

const held = () => ({ live: emptyLive(), records: [], opened: [] });

let d;
let foreign;
before(async () => {
  d = await sealedDesk(2);
  const [a, b] = d.people;
  await d.post({ t: 'board', name: 'Rates', board: BOARD });
  await d.post(joinOf(a, 'Ann', 'London'), 0);
  await d.post(joinOf(b, 'Bob', 'Oslo'), 1);
  await d.post({ t: 'send', signal: 'risk', items: [{ id: 's1', person: a.id }, { id: 's2', person: b.id }] });
  await d.post({ t: 'mark', item: 's1', state: 'seen', by: a.id }, 0);
  // Bob's key answering for Ann: rejected.
  await d.post({ t: 'mark', item: 's1', state: 'done', by: a.id }, 1);
  // A head-only event signed by a trader: consumed, no effect.
  await d.post({ t: 'remove', id: b.id }, 1);
  await d.post({ t: 'guard', by: b.id, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }, null);
  // Damaged on the way: one byte of the ciphertext changed.
  const ok = await d.post({ t: 'cancel', item: 's2' });
  const c = Buffer.from(ok.e.c, 'base64');
  c[3] ^= 1;
  ok.e = { ...ok.e, c: c.toString('base64') };
  // Sealed for another desk, posted on this channel.
  const other = await deskKeys(newCode());
  foreign = d.postSealed(await sealEvent(other, { t: 'cancel', item: 's2' }, d.head.privateJwk));
  await d.post({ t: 'mark', item: 's2', state: 'done', by: b.id }, 1);
});

describe('openAll', () => {
  test('opens, checks signers and applies in order; records that do not open are consumed', async () => {
    const h = held();
    assert.equal(await openAll(h, d.records, d.keys, d.head.publicKey), true);
    const { live } = h;
    const [a, b] = d.people;
    assert.equal(live.last, d.records.length);
    assert.equal(live.name, 'Rates');
    assert.deepEqual(live.desk.people.map((p) => [p.id, p.key, p.box]),
      [[a.id, a.sign.publicKey, a.box.publicKey], [b.id, b.sign.publicKey, b.box.publicKey]]);
    const [s1, s2] = live.desk.items;
    assert.deepEqual(s1.times, { sent: 1030, delivered: 1040, seen: 1040 });
    assert.deepEqual(s2.times, { sent: 1030, delivered: 1100, seen: 1100, done: 1100 });
    assert.equal(live.rejectedCount, 1);
    assert.equal(live.removed.size, 0);
    assert.deepEqual(live.hits.map((x) => [x.person, x.unsigned]), [[b.id, true]]);
    // Everything consumed is held, with an empty slot for what did not open.
    assert.deepEqual(h.records, d.records);
    assert.equal(h.opened.length, h.records.length);
    assert.deepEqual(h.opened.map((o, i) => (o ? i + 1 : null)).filter((x) => x === null).length, 2);
    assert.equal(h.opened[8], null);
    assert.equal(h.opened[9], null);
    assert.equal(h.opened[0].head, true);
    assert.equal(h.opened[1].signer, a.sign.publicKey);
  });

  test('gives the same desk as opening and applying one record at a time', async () => {
    const h = held();
    await openAll(h, d.records, d.keys, d.head.publicKey);
    const one = emptyLive();
    for (const r of d.records) {
      const o = await openRecord(d.keys, d.head.publicKey, r);
      if (o) apply(one, o);
      else one.last = Math.max(one.last, r.q);
    }
    assert.deepEqual(freeze(h.live), freeze(one));
  });

  test('two fresh desks, and one fed in batches, end up identical', async () => {
    const [x, y, z] = [held(), held(), held()];
    await openAll(x, d.records, d.keys, d.head.publicKey);
    await openAll(y, d.records, d.keys, d.head.publicKey);
    for (let i = 0; i < d.records.length; i += 3) {
      await openAll(z, d.records.slice(i, i + 3), d.keys, d.head.publicKey);
    }
    assert.deepEqual(freeze(x.live), freeze(y.live));
    assert.deepEqual(freeze(x.live), freeze(z.live));
    assert.deepEqual(z.records, x.records);
  });

  test('skips records already applied, repeated ones, and records with no usable q or ts', async () => {
    const h = held();
    await openAll(h, d.records.slice(0, 4), d.keys, d.head.publicKey);
    const before = JSON.stringify(freeze(h.live));
    const again = [d.records[1], d.records[3], { ...d.records[4], ts: null }, { ...d.records[4], q: 'x' },
      null, 7, { ...d.records[4], q: 4.5 }];
    assert.equal(await openAll(h, again, d.keys, d.head.publicKey), false);
    assert.equal(JSON.stringify(freeze(h.live)), before);
    assert.equal(h.records.length, 4);
    // A repeat inside one batch counts once.
    assert.equal(await openAll(h, [d.records[4], d.records[4], d.records[5]], d.keys, d.head.publicKey), true);
    assert.deepEqual(h.records.map((r) => r.q), [1, 2, 3, 4, 5, 6]);
    assert.equal(h.opened.length, 6);
    assert.equal(await openAll(h, 'nothing', d.keys, d.head.publicKey), false);
  });

  test('without the head key every head event is consumed without effect', async () => {
    const h = held();
    const stranger = (await sealedDesk(0)).head.publicKey;
    await openAll(h, d.records, d.keys, stranger);
    assert.equal(h.live.last, d.records.length);
    assert.equal(h.live.name, '');
    assert.equal(h.live.desk.items.length, 0);
    assert.equal(h.live.desk.people.length, 2);
    assert.equal(h.opened.filter((o) => o && o.head).length, 0);
  });

  test('only records that do not open: consumed, nothing changed', async () => {
    const h = held();
    assert.equal(await openAll(h, [{ ...foreign, q: 1 }, { q: 2, ts: 1, e: 'junk' }], d.keys, d.head.publicKey), false);
    assert.equal(h.live.last, 2);
    assert.deepEqual(h.opened, [null, null]);
  });
});

describe('a rule-hit report from the Halvik add-on', () => {
  test('the fixed envelope of an outside sender lands as an unsigned hit', async () => {
    const keys = await deskKeys(`LMR1${'0'.repeat(64)}`);
    const member = await sealedDesk(1);
    const joinRec = { q: 1, ts: 100, e: await sealEvent(keys, { t: 'join', id: '0123456789abcdef', name: 'Ann', location: 'London' }, null, member.people[0].sign) };
    const guard = { q: 2, ts: 200, e: { v: 1, n: '000102030405060708090a0b', c: 'W+OtTTaOBoYwkendySkNc8gkTnc6/eEoQF3RGsomIFKdCKteha+agGi91/j6N0FcbOOmN2gYvSGRRh7vtpZbcchPSAvQO2H+gYLg4VSqb0AwC9suVaMm2va2iaO0Uj7KkIaZ/njQ4AMVWBWKs1dex6F0rg4f3IuE0HC0XF+5Xb3xBO7B+nw13MknI5IyXv42' } };
    const h = held();
    assert.equal(await openAll(h, [joinRec, guard], keys, member.head.publicKey), true);
    assert.deepEqual(h.live.hits, [{ q: 2, ts: 200, person: '0123456789abcdef', unsigned: true, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }]);
  });
});
