// Randomised outside input for replay: whatever a record holds, apply never throws, `last`
// only grows, the bounds hold, and the same records give the same desk on every copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { apply, emptyLive, nextHeadNumber, openAll, stampHead } from '../../page/src/desk/live.js';
import { fold, freeze, thaw } from '../../page/src/desk/copy.js';
import { deskKeys, newCode, newHeadKey, newMemberKeys, openEnvelope, sealEnvelope, sealEvent } from '../../page/src/desk/kasa.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { KEY_A, KEY_B, BOX_A, tid } from './live-helpers.js';
import { rng } from '../support/random.js';
import { joinOf } from '../support/events.js';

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
const CH = 'c'.repeat(32);
const OTHER = 'd'.repeat(32);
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
    // Head numbers: mostly the head's own rising count for this channel, else anything.
    if (r() < 0.6) {
      ev.ch = pick([CH, CH, CH, OTHER, value(0)]);
      ev.hn = r() < 0.7 ? (hn += 1 + Math.floor(r() * 2)) : pick([hn, hn - 1, 1, value(0)]);
    }
    return ev;
  };
  let hn = 0;
  const sent = [];
  const record = (last) => {
    if (r() < 0.03) return value(3);
    const q = r() < 0.9 ? last + 1 + Math.floor(r() * 3) : value(0);
    const ts = r() < 0.9 ? Math.floor(r() * 1e6) : value(0);
    // The relay posting an earlier record again, as it stands, under a new number.
    if (sent.length && r() < 0.12) return { ...structuredClone(pick(sent)), q, ts };
    const ev = r() < 0.85 ? event() : value(3);
    const head = r() < 0.8 ? r() < 0.6 : value(0);
    const signer = pick([null, KEY_A, KEY_B, undefined, value(0)]);
    // Opened on this channel, mostly; an envelope opens only where it was sealed.
    const channel = pick([CH, CH, CH, CH, OTHER, undefined, value(0)]);
    const rec = { q, ts, ev, head, signer, channel };
    sent.push(structuredClone(rec));
    return rec;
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
      const headBefore = live.headLast;
      const text = JSON.stringify(rec);
      let result;
      assert.doesNotThrow(() => { result = apply(live, rec); }, `seed ${seed}, record ${i}: ${text}`);
      assert.equal(typeof result, 'boolean');
      assert.ok(Number.isInteger(live.last) && live.last >= before, `seed ${seed}: last went back`);
      assert.ok(Number.isSafeInteger(live.headLast) && live.headLast >= headBefore, `seed ${seed}: head number went back`);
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
  const damaged = ['desk', 'removed', 'hits', 'former', 'rejected', 'moving', 'reserved', 'headLast']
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

test('sealed records posted again, or sealed again from another channel of the desk, count nowhere; copies stay identical', async () => {
  const head = await newHeadKey();
  const traders = await Promise.all([1, 2, 3].map(async (n) => ({ id: tid(n), ...(await newMemberKeys()) })));
  for (let seed = 1; seed <= 12; seed++) {
    const r = rng(seed * 7919);
    const pick = (list) => list[Math.floor(r() * list.length)];
    const [here, there] = await Promise.all([deskKeys(newCode()), deskKeys(newCode())]);
    // The head's copy on this channel numbers its events; the other channel of the same desk
    // (the same head key) numbers far above, as a later channel of a moved desk would.
    const headCopy = emptyLive();
    const elsewhere = emptyLive();
    elsewhere.headLast = 1000;
    let item = 0;
    const headEvent = () => {
      const person = pick(traders).id;
      return pick([
        () => ({ t: 'board', name: pick(['Rates', 'FX']), board: BOARD }),
        () => ({ t: 'send', signal: pick(['risk', 'call', 'go']), items: [{ id: `s${++item}`, person }] }),
        () => ({ t: 'cancel', item: `s${1 + Math.floor(r() * Math.max(1, item))}` }),
        () => ({ t: 'policy', policy: { base: {}, risk: {}, master: pick([0, 50, 100]) }, items: [{ id: `s${++item}`, person, note: 'n' }] }),
        () => ({ t: 'remove', id: pick(traders).id }),
      ])();
    };
    const records = [];
    const attacks = new Set();
    const genuine = new Map();
    const postAt = (e) => {
      const rec = { q: records.length + 1, ts: 1000 + records.length * 10, e };
      records.push(rec);
      return rec;
    };
    // A few events from an app made before numbering, then the numbered ones.
    const heads = [];
    for (let i = 0; i < 2; i++) heads.push(postAt(await sealEvent(here, headEvent(), head.privateJwk)));
    const foreign = [];
    for (let i = 0; i < 8; i++) {
      const ev = stampHead(headEvent(), there.channel, nextHeadNumber(elsewhere));
      foreign.push(await openEnvelope(there, await sealEvent(there, ev, head.privateJwk)));
    }
    for (let step = 0; step < 45; step++) {
      const k = r();
      if (k < 0.35) {
        const ev = stampHead(headEvent(), here.channel, nextHeadNumber(headCopy));
        const rec = postAt(await sealEvent(here, ev, head.privateJwk));
        genuine.set(rec.q, ev.hn);
        heads.push(rec);
        // The head's copy sees its record come back before it numbers the next one, mostly.
        if (r() < 0.7) headCopy.headLast = ev.hn;
      } else if (k < 0.55) {
        const t = pick(traders);
        const ev = r() < 0.5
          ? joinOf(t, pick(['Ann', 'Bob', 'Cy']), 'London')
          : { t: 'mark', item: `s${1 + Math.floor(r() * Math.max(1, item))}`, state: pick(['delivered', 'seen', 'done']), by: t.id };
        postAt(await sealEvent(here, ev, null, t.sign));
      } else if (!genuine.size) {
        // Until the desk has taken a numbered head event, it takes unnumbered ones as before.
      } else if (k < 0.8) {
        // The relay posts a head record it holds again.
        attacks.add(postAt(pick(heads).e).q);
      } else if (k < 0.9) {
        // Someone holding both codes seals a head event of the other channel for this one.
        attacks.add(postAt(await sealEnvelope(here, pick(foreign))).q);
      } else {
        // The same inner message of this channel under a fresh nonce.
        const again = await openEnvelope(here, pick(heads).e);
        attacks.add(postAt(await sealEnvelope(here, again)).q);
      }
    }
    // One copy takes everything at once, one in random batches, one folds into its base.
    const whole = { live: emptyLive(), records: [], opened: [] };
    const batched = { live: emptyLive(), records: [], opened: [] };
    await openAll(whole, records, here, head.publicKey);
    for (let i = 0; i < records.length;) {
      const n = 1 + Math.floor(r() * 6);
      await openAll(batched, records.slice(i, i + n), here, head.publicKey);
      i += n;
    }
    assert.deepEqual(freeze(batched.live), freeze(whole.live), `seed ${seed}: batches differ`);
    const folding = { base: emptyLive(), ...whole, live: thaw(freeze(whole.live)), records: [...whole.records], opened: [...whole.opened], storeFull: false };
    await fold(folding, records.length, 0);
    assert.deepEqual(freeze(folding.base), freeze(whole.live), `seed ${seed}: the folded base differs`);
    // Record by record: no attack changes anything but last; each numbered head event of this
    // channel counts under its own number.
    const step = emptyLive();
    whole.opened.forEach((opened, i) => {
      const q = records[i].q;
      const before = freeze(step);
      if (opened) apply(step, opened);
      else step.last = q;
      if (attacks.has(q)) {
        assert.deepEqual({ ...freeze(step), last: before.last }, before, `seed ${seed}, record ${q}: an attack counted`);
      } else if (genuine.has(q)) {
        assert.equal(step.headLast, genuine.get(q), `seed ${seed}, record ${q}: the head's event did not count`);
      }
    });
  }
});
