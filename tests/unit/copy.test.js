import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { apply, emptyLive } from '../../page/src/desk/live.js';
import {
  KEEP_ITEMS, KEEP_LOCAL, carry, dropItems, fold, freeze, loadLocal, persist, thaw, trimItems,
} from '../../page/src/desk/copy.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { KEY_A, KEY_B, tid, rec, headRec, memoryStore, canon } from './live-helpers.js';

const T1 = tid(1);
const T2 = tid(2);
const KEY = 'lumora.log.00112233445566778899aabbccddeeff';
const NOW = 1_700_000_000_000;

/** Opened records of a busy desk: two traders, then sends answered in turn. */
function busyRecords(n) {
  const out = [
    rec(1, 10, { t: 'join', id: T1, name: 'Ann', location: 'London' }, { signer: KEY_A }),
    rec(2, 20, { t: 'join', id: T2, name: 'Bob', location: 'Oslo' }),
    headRec(3, 30, { t: 'board', name: 'Rates', board: BOARD }),
  ];
  for (let q = 4; out.length < n; q++) {
    const k = Math.floor(q / 2);
    out.push(q % 2 === 0
      ? headRec(q, q * 10, { t: 'send', signal: 'call', items: [{ id: `s${k}`, person: T1 }, { id: `s${k + 100000}`, person: T2 }] })
      : rec(q, q * 10, { t: 'mark', item: `s${k}`, state: 'done', by: T1 }, { signer: KEY_A }));
  }
  return out;
}

/** A desk copy after replaying opened records, as openAll leaves it; every 7th did not open. */
function copyOf(opened) {
  const copy = { base: emptyLive(), live: emptyLive(), records: [], opened: [], storeFull: false };
  for (const o of opened) {
    const open = o.q % 7 === 0 ? null : o;
    if (open) apply(copy.live, open);
    else copy.live.last = o.q;
    copy.records.push({ q: o.q, ts: o.ts, e: { v: 1, n: '0'.repeat(24), c: 'x'.repeat(120) } });
    copy.opened.push(open);
  }
  return copy;
}

/** The live desk as the base and its held records make it, ids reserved here left out. */
function rebuilt(copy) {
  const b = thaw(freeze(copy.base));
  copy.records.forEach((r, i) => {
    if (copy.opened[i]) apply(b, copy.opened[i]);
    if (r.q > b.last) b.last = r.q;
  });
  return b;
}
const sameDesk = (a, b) => assert.equal(canon({ ...freeze(a), reserved: 0 }), canon({ ...freeze(b), reserved: 0 }));

/** A live desk holding n closed items and the given open ones, sent at their numbers. */
function deskOfItems(n, open = []) {
  const live = emptyLive();
  for (let i = 1; i <= n; i++) {
    live.desk.items.push({ id: `s${i}`, signal: 'go', person: T1, from: 'Head of desk', q: i,
      times: open.includes(i) ? { sent: i } : { sent: i, done: i } });
  }
  return live;
}

describe('freeze and thaw', () => {
  test('freeze is plain JSON sharing nothing; thaw gives the desk back', () => {
    const live = emptyLive();
    busyRecords(9).forEach((r) => apply(live, r));
    apply(live, headRec(10, 100, { t: 'remove', id: T2 }));
    const frozen = freeze(live);
    assert.deepEqual(frozen.removed, [T2]);
    assert.deepEqual(JSON.parse(JSON.stringify(frozen)), frozen);
    frozen.desk.items[0].times.done = 1;
    assert.equal(live.desk.items[0].times.done, 50);
    const back = thaw(freeze(live));
    assert.ok(back.removed instanceof Set && back.removed.has(T2));
    assert.deepEqual(back, live);
    back.desk.people.push({ id: tid(9) });
    assert.equal(live.desk.people.length, 1);
  });

  test('thaw refuses what is not a desk', () => {
    const good = freeze(emptyLive());
    const cases = [null, undefined, 'x', 5, [], {}, { ...good, last: 1.5 }, { ...good, last: '3' },
      { ...good, desk: null }, { ...good, desk: { ...good.desk, items: {} } },
      { ...good, desk: { ...good.desk, people: null } }, { ...good, desk: { ...good.desk, board: [] } },
      { ...good, desk: { ...good.desk, board: [{ id: 'a', key: '1', label: 'A', colour: 'red' }] } }];
    for (const c of cases) assert.equal(thaw(c), null, JSON.stringify(c));
  });

  test('an older copy takes empty values for the fields it lacks', () => {
    const old = freeze(emptyLive());
    for (const k of ['rejected', 'trimmed', 'removed', 'hits', 'moving', 'headLast']) delete old[k];
    const t = thaw(old);
    assert.deepEqual([t.rejected, t.trimmed, t.hits, t.moving, t.headLast], [[], { count: 0, at: null }, [], [], 0]);
    assert.ok(t.removed instanceof Set && t.removed.size === 0);
    assert.equal(apply(t, rec(1, 1, { t: 'guard', by: T1 })), false);
  });
});

describe('a stored desk that is not as replay builds it', () => {
  /** A stored busy desk with a trader taken off, a hit, a rejected answer and a move under way. */
  function stored() {
    const live = emptyLive();
    busyRecords(9).forEach((r) => apply(live, r));
    apply(live, rec(10, 100, { t: 'guard', by: T1, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }));
    apply(live, headRec(11, 110, { t: 'send', signal: 'go', items: [{ id: 's50', person: T1 }] }));
    apply(live, rec(12, 120, { t: 'mark', item: 's50', state: 'seen', by: T1 }, { signer: KEY_B }));
    apply(live, headRec(13, 130, { t: 'move', part: 1, of: 2, e: KEY_A, to: [{ id: T1, n: '0'.repeat(24), c: 'c' }] }));
    apply(live, headRec(14, 140, { t: 'remove', id: T2 }));
    return freeze(live);
  }

  test('is dropped whole, never half used', () => {
    assert.ok(thaw(stored()), 'the fixture itself thaws');
    const spoil = [
      // entries that would make replay or a view throw later
      ['a move part whose list is no list', (o) => { o.moving[0].to = 'x'; }],
      ['a move part with no one-time key', (o) => { delete o.moving[0].e; }],
      ['a finished move with no parts', (o) => { o.moved = { q: 1, ts: 1, parts: [] }; }],
      ['a finished move with a part of the wrong shape', (o) => { o.moved = { q: 1, ts: 1, parts: [{ e: KEY_A, to: [null] }] }; }],
      ['an item that is no object', (o) => { o.desk.items.splice(1, 0, null); }],
      ['an item without times', (o) => { o.desk.items.push({ id: 's99', signal: 'go', person: T1, from: 'x' }); }],
      ['an item sent at no time', (o) => { o.desk.items[0].times.sent = '5'; }],
      ['an item seen at a text', (o) => { o.desk.items[0].times.seen = 'soon'; }],
      ['an item id twice', (o) => { o.desk.items.push({ ...o.desk.items[0] }); }],
      ['an item for no trader id', (o) => { o.desk.items[0].person = 'Ann'; }],
      // entries a person relies on: losing them would let a removed trader in again
      ['a trader that is no object', (o) => { o.desk.people.push('Bob'); }],
      ['a trader with an empty name', (o) => { o.desk.people[0].name = '\u0001 '; }],
      ['a trader bound to no key text', (o) => { o.desk.people[0].key = 5; }],
      ['a trader twice', (o) => { o.desk.people.push({ ...o.desk.people[0] }); }],
      ['51 traders', (o) => { for (let i = 0; i < 50; i++) o.desk.people.push({ id: tid(100 + i), name: 'N', location: '', joined: 1 }); }],
      ['a former trader with no id', (o) => { o.former[0].id = null; }],
      ['a removed id that is none', (o) => { o.removed.push('bob'); }],
      ['removed not a list', (o) => { o.removed = {}; }],
      ['a hit of the wrong shape', (o) => { o.hits[0].action = 'exploded'; }],
      ['a rejected entry of the wrong shape', (o) => { o.rejected[0].t = 'send'; }],
      ['a signal whose meaning holds control characters', (o) => { o.desk.board[0].label = 'Cut\u0001'; }],
      ['a signal whose sticky flag is no boolean', (o) => { o.desk.board[0].sticky = 'yes'; }],
      ['an escalation that cannot be', (o) => { o.desk.escalation = { growMs: 0, notifyMs: 5 }; }],
      ['no escalation', (o) => { o.desk.escalation = null; }],
      ['a policy that is no object', (o) => { o.policy = 'normal'; }],
      ['a head number below zero', (o) => { o.headLast = -1; }],
      ['a name that is no text', (o) => { o.name = 5; }],
      ['hits spoilt', (o) => { o.hits = 'lost'; }],
      ['trimmed spoilt', (o) => { o.trimmed = { count: 'x' }; }],
    ];
    for (const [what, change] of spoil) {
      const o = stored();
      change(o);
      assert.equal(thaw(o), null, what);
    }
  });

  test('values replay would have cleaned are cleaned', () => {
    const o = stored();
    o.policy = { base: { maxLot: 1e9, dailyLossPct: 2.04, noUpsizeAfterLoss: 'yes', extra: 1 }, risk: { [T1]: 500, bob: 20 }, master: -5 };
    o.name = ' Rates\u0000 desk ';
    o.desk.people[0].name = 'Ann\u0007'.padEnd(60, 'n');
    o.desk.people[0].box = 'X'.repeat(87);
    o.hits[0].rule = 'x'.repeat(90);
    o.desk.items[0].note = 'n'.repeat(400);
    const t = thaw(o);
    assert.deepEqual(t.policy, {
      base: { maxLot: null, dailyLossPct: 2, maxTradesDay: null, stopAfterLosses: null, cooldownMin: null,
        noUpsizeAfterLoss: false, wideSpreadX: null },
      risk: { [T1]: 100 },
      master: 0,
    });
    assert.equal(t.name, 'Rates desk');
    assert.equal(t.desk.people[0].name, 'Ann'.padEnd(40, 'n'));
    assert.equal('box' in t.desk.people[0], false);
    assert.equal(t.hits[0].rule.length, 80);
    assert.equal(t.desk.items[0].note.length, 300);
  });
});

describe('carry', () => {
  test('a fresh channel: counting from 0, no move, no board there yet; the rest carries', () => {
    const live = emptyLive();
    busyRecords(12).forEach((r) => apply(live, r));
    apply(live, headRec(13, 130, { t: 'remove', id: T2 }));
    apply(live, headRec(14, 140, { t: 'move', part: 1, of: 2, e: KEY_A, to: [] }));
    live.reserved = 99;
    live.trimmed = { count: 3, at: 5 };
    live.headLast = 12;
    const c = carry(live);
    assert.deepEqual([c.last, c.moved, c.moving, c.boardAt], [0, null, [], null]);
    // The head number goes on: the next channel takes no head event numbered at or below it.
    // Keys were bound on the channel left, before anything on the new one.
    assert.ok(live.desk.people.some((p) => p.boundAt > 0));
    assert.deepEqual(c.desk.people.map((p) => p.boundAt ?? 0), c.desk.people.map(() => 0));
    c.desk.people.forEach((p, i) => {
      if (Object.hasOwn(p, 'boundAt')) p.boundAt = live.desk.people[i].boundAt;
    });
    for (const k of ['name', 'desk', 'former', 'policy', 'policyAt', 'hits', 'rejected', 'rejectedCount', 'reserved', 'trimmed', 'headLast']) {
      assert.deepEqual(c[k], live[k], k);
    }
    assert.deepEqual([...c.removed], [T2]);
    c.desk.items[0].times.cancelled = 1;
    assert.equal(live.desk.items[0].times.cancelled, undefined);
    assert.equal(live.last, 14);
  });
});

describe('trimming', () => {
  test('drops the oldest closed items beyond keep, never open ones', () => {
    const live = deskOfItems(5003, [1, 2]);
    const ids = trimItems(live, KEEP_ITEMS, NOW);
    assert.deepEqual(ids, ['s3', 's4', 's5']);
    assert.equal(live.desk.items.length, 5000);
    assert.deepEqual(live.trimmed, { count: 3, at: NOW });
    assert.equal(live.desk.items[0].id, 's1');
  });

  test('a desk of open items stays above keep', () => {
    const live = deskOfItems(0);
    for (let i = 1; i <= 5003; i++) live.desk.items.push({ id: `s${i}`, signal: 'go', person: T1, from: 'Head of desk', times: { sent: i } });
    assert.deepEqual(trimItems(live, KEEP_ITEMS, NOW), []);
    assert.deepEqual(live.trimmed, { count: 0, at: null });
  });

  test('oldest by sent time, then by item number', () => {
    const live = deskOfItems(0);
    const item = (id, sent) => ({ id, signal: 'go', person: T1, from: 'Head of desk', times: { sent, cancelled: sent } });
    live.desk.items.push(item('s10', 5), item('s9', 5), item('s2', 7), item('s1', 9));
    assert.deepEqual(trimItems(live, 2, NOW), ['s9', 's10']);
    assert.deepEqual(trimItems(live, 2, NOW), []);
  });

  test('dropItems counts what went', () => {
    const live = deskOfItems(4);
    live.trimmed = { count: 2, at: 1 };
    assert.equal(dropItems(live, ['s9'], NOW), 0);
    assert.deepEqual(live.trimmed, { count: 2, at: 1 });
    assert.equal(dropItems(live, ['s1', 's3', 's1'], NOW), 2);
    assert.deepEqual(live.desk.items.map((i) => i.id), ['s2', 's4']);
    assert.deepEqual(live.trimmed, { count: 4, at: NOW });
  });

  test('a dropped item id is free again for replay but never handed out again', () => {
    const live = emptyLive();
    apply(live, headRec(1, 1, { t: 'send', signal: 'go', items: [{ id: 's1', person: T1 }] }));
    apply(live, headRec(2, 2, { t: 'cancel', item: 's1' }));
    dropItems(live, ['s1'], NOW);
    assert.equal(apply(live, headRec(3, 3, { t: 'send', signal: 'go', items: [{ id: 's1', person: T2 }] })), true);
    assert.equal(live.desk.items[0].person, T2);
    assert.equal(live.reserved, 1);
  });
});

describe('persist and fold', async () => {
  test('3001 records: the oldest goes into the base, 3000 stay, the live desk is unchanged', async () => {
    const copy = copyOf(busyRecords(3001));
    const liveBefore = canon(freeze(copy.live));
    const store = memoryStore();
    assert.equal(await persist(copy, store, KEY, NOW), false);
    assert.equal(copy.records.length, KEEP_LOCAL);
    assert.equal(copy.opened.length, KEEP_LOCAL);
    assert.equal(copy.records[0].q, 2);
    assert.equal(copy.base.last, 1);
    assert.deepEqual(copy.base.desk.people.map((p) => p.id), [T1]);
    assert.equal(canon(freeze(copy.live)), liveBefore);
    assert.equal(copy.storeFull, false);
    const stored = store.get(KEY, null);
    assert.equal(stored.v, 2);
    assert.equal(stored.records.length, 3000);
    assert.deepEqual(stored.base, freeze(copy.base));
    sameDesk(rebuilt(copy), copy.live);
  });

  test('a copy over its budget folds under it, with room to grow before it folds again', async () => {
    // Records that take more room sealed than what they made (as a flood of padded answers).
    const copy = copyOf(busyRecords(400));
    for (const r of copy.records) r.e.c = 'x'.repeat(3000);
    const liveBefore = canon(freeze(copy.live));
    const store = memoryStore();
    const size = () => store.data.get(KEY).length;
    await persist(copy, store, KEY, NOW);
    const budget = Math.floor(size() / 2);
    await persist(copy, store, KEY, NOW, budget);
    assert.ok(size() <= budget, `${size()} characters for a budget of ${budget}`);
    assert.ok(copy.records.length > 0 && copy.records.length < 400);
    assert.equal(canon(freeze(copy.live)), liveBefore, 'folding changes only where the records are held');
    sameDesk(rebuilt(copy), copy.live);
    const held = copy.records.length;
    await persist(copy, store, KEY, NOW, budget);
    assert.equal(copy.records.length, held);
  });

  test('a refused write folds the older half and tries again until the store takes it', async () => {
    const copy = copyOf(busyRecords(400));
    const store = memoryStore();
    // Takes only a copy of at most 50 records.
    store.refuse = (_k, text) => JSON.parse(text).records.length > 50;
    await persist(copy, store, KEY, NOW);
    // 400 -> 200 -> 100 -> 50.
    assert.equal(store.writes, 4);
    assert.equal(copy.records.length, 50);
    assert.equal(copy.storeFull, false);
    assert.equal(copy.base.last, 350);
    sameDesk(rebuilt(copy), copy.live);
    assert.equal(store.get(KEY, null).records[0].q, 351);
    // The stored copy thaws into the same base.
    assert.deepEqual(freeze(thaw(store.get(KEY, null).base)), freeze(copy.base));
  });

  test('a store that refuses every write: folded down to one record, flag set, old value intact', async () => {
    const copy = copyOf(busyRecords(3000));
    const store = memoryStore({ [KEY]: { v: 2, base: freeze(emptyLive()), records: ['earlier'] } });
    const before = store.data.get(KEY);
    store.refuse = () => true;
    await persist(copy, store, KEY, NOW);
    assert.equal(store.writes, 12);
    assert.equal(copy.records.length, 1);
    assert.equal(copy.storeFull, true);
    assert.equal(store.data.get(KEY), before);
    sameDesk(rebuilt(copy), copy.live);
    // Once the store takes writes again the flag clears.
    store.refuse = () => false;
    await persist(copy, store, KEY, NOW);
    assert.equal(copy.storeFull, false);
    assert.equal(store.get(KEY, null).records.length, 1);
  });

  test('a store whose put throws counts as refusing', async () => {
    const copy = copyOf(busyRecords(3));
    const store = { get: () => null, put: () => { throw new Error('quota'); } };
    await assert.doesNotReject(persist(copy, store, KEY, NOW));
    assert.equal(copy.storeFull, true);
  });

  test('folding trims the base to 5000 items and drops the same ones from the live desk', async () => {
    const base = deskOfItems(5003, [1, 2]);
    base.last = 5003;
    const copy = { base, live: thaw(freeze(base)), records: [], opened: [], storeFull: false };
    const more = [headRec(5004, 6000, { t: 'send', signal: 'go', items: [{ id: 's6000', person: T1 }] }),
      headRec(5005, 6001, { t: 'cancel', item: 's6000' })];
    for (const o of more) {
      apply(copy.live, o);
      copy.records.push({ q: o.q, ts: o.ts, e: {} });
      copy.opened.push(o);
    }
    const store = memoryStore();
    let first = true;
    store.refuse = () => { const r = first; first = false; return r; };
    assert.equal(await persist(copy, store, KEY, NOW), true);
    assert.equal(copy.base.desk.items.length, 5000);
    assert.deepEqual(copy.base.desk.items.slice(0, 3).map((i) => i.id), ['s1', 's2', 's7']);
    assert.deepEqual(copy.live.desk.items.slice(0, 3).map((i) => i.id), ['s1', 's2', 's7']);
    assert.deepEqual(copy.base.trimmed, { count: 4, at: NOW });
    assert.deepEqual(copy.live.trimmed, { count: 4, at: NOW });
    assert.equal(copy.live.desk.items.at(-1).id, 's6000');
    sameDesk(rebuilt(copy), copy.live);
  });

  test('fold consumes records that did not open', async () => {
    const copy = copyOf(busyRecords(20));
    assert.equal(await fold(copy, 7, NOW), false);
    assert.equal(copy.base.last, 7);
    assert.equal(copy.records.length, 13);
    sameDesk(rebuilt(copy), copy.live);
  });
});

describe('loadLocal', () => {
  const full = (records) => {
    const base = emptyLive();
    apply(base, rec(1, 1, { t: 'join', id: T1, name: 'Ann', location: 'X' }));
    return { v: 2, base: freeze(base), records };
  };

  test('a stored copy: the base and a separate live desk of it, and its records to replay', () => {
    const { copy, replay } = loadLocal(memoryStore({ [KEY]: full([{ q: 2 }, { q: 3 }]) }), KEY);
    assert.deepEqual(replay, [{ q: 2 }, { q: 3 }]);
    assert.equal(copy.base.last, 1);
    assert.deepEqual(copy.live, copy.base);
    assert.notEqual(copy.live.desk, copy.base.desk);
    assert.deepEqual([copy.records, copy.opened, copy.storeFull], [[], [], false]);
  });

  test('older, damaged and missing copies', () => {
    const cases = [
      ['a bare list', [{ q: 4 }], [{ q: 4 }], 0],
      ['no copy', undefined, [], 0],
      ['a base that does not thaw', { v: 2, base: { last: 'x' }, records: [{ q: 1 }] }, [{ q: 1 }], 0],
      ['records that are not a list', { ...full(5), records: 5 }, [], 1],
      ['not an object', 'text', [], 0],
    ];
    for (const [what, stored, want, last] of cases) {
      const store = memoryStore(stored === undefined ? {} : { [KEY]: stored });
      const { copy, replay } = loadLocal(store, KEY);
      assert.deepEqual(replay, want, what);
      assert.equal(copy.base.last, last, what);
      assert.equal(copy.live.last, last, what);
    }
    const broken = { get: () => { throw new Error('blocked'); }, put: () => false };
    assert.deepEqual(loadLocal(broken, KEY).replay, []);
    const notJson = memoryStore();
    notJson.data.set(KEY, '{not json');
    assert.deepEqual(loadLocal(notJson, KEY).replay, []);
  });
});
