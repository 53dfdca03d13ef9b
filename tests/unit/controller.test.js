// The page controller on a fake world: routing, the first catch-up, the record chain, the wait
// for a posted record and the head queue, with real sealed records and fake time.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { APPLIED_MS, NO_HEAD_KEY, createController } from '../../page/src/desk/controller.js';
import { BAD_INVITE, deskKeys, inviteOf, newCode, openRecord } from '../../page/src/desk/kasa.js';
import { HEADS, logKey, memberKey, movedKey } from '../../page/src/desk/store.js';
import { BOARD, ESCALATION } from '../../page/src/desk/signal.js';
import { nextHeadNumber, stampHead } from '../../page/src/desk/live.js';
import { clockText } from '../../page/src/desk/util.js';
import { sealedDesk } from '../support/desk.js';
import { memoryStore } from '../support/store.js';
import { fakeWorld } from '../support/world.js';
import { settle } from '../support/clock.js';
import { until } from '../support/until.js';
import { joinOf } from '../support/events.js';

const VIEW_NAMES = ['openStart', 'askName', 'startConsole', 'headChanged', 'startTrader',
  'traderChanged', 'renamed', 'tick'];

/** Views that only note what the controller asked of them. */
function recordingViews() {
  const seen = [];
  const views = Object.fromEntries(VIEW_NAMES.map((n) => [n, (_ctx, ...args) => { seen.push([n, ...args]); }]));
  return { views, seen, named: (n) => seen.filter((s) => s[0] === n) };
}

/** A page of this world with recording views. */
function page(world) {
  const rec = recordingViews();
  const ctx = createController(world, rec.views);
  return { ctx, world, ...rec };
}

const BOARD_EVENT = { t: 'board', name: 'Desk A', board: BOARD, escalation: ESCALATION };
const joinAt = (d, i, name = `Trader ${i}`) => joinOf(d.people[i], name);

/** A head page on the desk, caught up with the relay holding the first `upTo` records. */
async function headPage(d, all, upTo) {
  d.records = all.slice(0, upTo);
  const store = memoryStore({ [HEADS]: { [d.channel]: d.headEntry('Desk A') } });
  const p = page(fakeWorld({ desk: d, store, hash: '#head=' + d.channel }));
  await p.ctx.route();
  await p.ctx.boot();
  d.records = all;
  return p;
}

const ids = (ctx) => ctx.S.live.desk.people.map((x) => x.id);

// One desk with a board and joins of eight traders, sealed once for the whole file.
let d;
let all;
before(async () => {
  d = await sealedDesk(8);
  await d.post(BOARD_EVENT);
  for (let i = 0; i < 8; i++) await d.post(joinAt(d, i));
  all = d.records.slice();
});

describe('routing', () => {
  test('the fragment picks the view; a desk this app does not head falls back to the start view', async () => {
    const other = await sealedDesk(0);
    const heads = {
      [d.channel]: d.headEntry('Desk A'),
      // moved to a desk this app also heads: follows it
      ['a'.repeat(32)]: { ...other.headEntry('Old'), movedTo: d.channel },
      // moved to a desk this app does not hold: stays
      ['b'.repeat(32)]: { ...other.headEntry('Old too'), movedTo: 'c'.repeat(32) },
      // a damaged entry moved to itself: opens here instead of reloading the same address forever
      ['d'.repeat(32)]: { ...other.headEntry('Loop'), movedTo: 'd'.repeat(32) },
    };
    const cases = [
      { hash: '', views: [['openStart', {}]] },
      { hash: '#head=' + 'f'.repeat(32), views: [['openStart', { error: NO_HEAD_KEY }]] },
      { hash: '#head=__proto__', views: [['openStart', { error: NO_HEAD_KEY }]] },
      { hash: '#head=' + d.channel, views: [['startConsole', d.channel, heads[d.channel]]], role: 'head' },
      { hash: '#head=' + 'a'.repeat(32), views: [], visited: ['#head=' + d.channel] },
      { hash: '#head=' + 'b'.repeat(32), views: [['startConsole', 'b'.repeat(32), heads['b'.repeat(32)]]], role: 'head' },
      { hash: '#head=' + 'd'.repeat(32), views: [['startConsole', 'd'.repeat(32), heads['d'.repeat(32)]]], role: 'head' },
      { hash: '#join=LMR1abc.short', views: [['openStart', { joinError: BAD_INVITE }]] },
      { hash: '#join=' + d.invite, views: [['askName', null]], role: 'trader' },
    ];
    for (const c of cases) {
      const p = page(fakeWorld({ store: memoryStore({ [HEADS]: heads }), hash: c.hash }));
      await p.ctx.route();
      assert.deepEqual(p.seen, c.views, c.hash);
      assert.deepEqual(p.world.location.visited, c.visited ?? [], c.hash);
      assert.equal(p.ctx.S.role, c.role ?? null, c.hash);
    }
  });

  test('the console gets the head entry\'s keys; the trader screen the invite\'s', async () => {
    const head = page(fakeWorld({ store: memoryStore({ [HEADS]: { [d.channel]: d.headEntry() } }), hash: '#head=' + d.channel }));
    await head.ctx.route();
    assert.equal(head.ctx.S.code, d.code);
    assert.equal(head.ctx.S.publicKey, d.head.publicKey);
    assert.deepEqual(head.ctx.S.privateJwk, d.head.privateJwk);
    assert.deepEqual(head.ctx.S.member, { id: '' });

    const member = { id: d.people[0].id, name: 'Ana', location: 'Desk', sign: d.people[0].sign, box: d.people[0].box };
    const store = memoryStore({ [memberKey(d.channel)]: member });
    const trader = page(fakeWorld({ store, hash: '#join=' + d.invite }));
    await trader.ctx.route();
    assert.deepEqual(trader.named('startTrader').length, 1);
    assert.equal(trader.ctx.S.channel, d.channel);
    assert.equal(trader.ctx.S.publicKey, d.head.publicKey);
    assert.deepEqual(trader.ctx.S.member, member);
  });

  test('a member record without keys gets new ones and keeps its id and name', async () => {
    const store = memoryStore({ [memberKey(d.channel)]: { id: 'ab'.repeat(8), name: 'Ana', location: 'Desk' } });
    const p = page(fakeWorld({ store, hash: '#join=' + d.invite }));
    await p.ctx.route();
    const stored = store.value(memberKey(d.channel));
    assert.equal(stored.id, 'ab'.repeat(8));
    assert.equal(stored.name, 'Ana');
    assert.equal(typeof stored.sign.publicKey, 'string');
    assert.equal(typeof stored.box.privateJwk.d, 'string');
    assert.deepEqual(p.ctx.S.member, stored);
    assert.equal(p.named('startTrader').length, 1);

    // keys the store will not keep are not used: the next start would have lost them
    const old = { id: 'cd'.repeat(8), name: 'Ben', location: 'Desk' };
    const full = memoryStore({ [memberKey(d.channel)]: old });
    full.refuse = () => true;
    const q = page(fakeWorld({ store: full, hash: '#join=' + d.invite }));
    await q.ctx.route();
    assert.deepEqual(q.ctx.S.member, old);
    assert.deepEqual(full.value(memberKey(d.channel)), old);
  });

  test('a stored move leads to the new code with the same head key; a damaged one is ignored', async () => {
    const next = newCode();
    const moved = page(fakeWorld({ store: memoryStore({ [movedKey(d.channel)]: { code: next, at: 5 } }), hash: '#join=' + d.invite }));
    await moved.ctx.route();
    assert.deepEqual(moved.world.location.visited, ['#join=' + inviteOf(next, d.head.publicKey)]);
    assert.deepEqual(moved.seen, []);

    const damaged = page(fakeWorld({ store: memoryStore({ [movedKey(d.channel)]: { code: 'LMR1zz' } }), hash: '#join=' + d.invite }));
    await damaged.ctx.route();
    assert.deepEqual(damaged.world.location.visited, []);
    assert.equal(damaged.named('askName').length, 1);
  });

  test('a later change of the fragment reloads; going to the fragment the page has reloads too', async () => {
    const p = page(fakeWorld({ hash: '' }));
    await p.ctx.route();
    p.world.fire('hashchange');
    assert.equal(p.world.location.reloads, 1);
    p.ctx.go('head=' + d.channel);
    assert.deepEqual(p.world.location.visited, ['#head=' + d.channel]);
    p.ctx.go('head=' + d.channel);
    assert.equal(p.world.location.reloads, 2);
  });
});

describe('first catch-up', () => {
  test('replays the stored copy and the relay, saves, then follows from the last record', async () => {
    const p = await headPage(d, all, 4);
    const { S } = p.ctx;
    assert.equal(S.booting, false);
    assert.equal(S.channel, d.channel);
    assert.equal(S.live.last, 4);
    assert.equal(S.live.name, 'Desk A');
    assert.deepEqual(ids(p.ctx), d.people.slice(0, 3).map((x) => x.id));
    assert.deepEqual(p.world.store.value(logKey(d.channel)).records.map((r) => r.q), [1, 2, 3, 4]);
    assert.equal(p.world.relay.handlers.after(), 4);
    assert.deepEqual(p.world.relay.presence, [{ channel: d.channel, member: '' }]);
    assert.equal(p.named('headChanged').length, 1);
    assert.ok(S.linkShown);
    assert.equal(S.link.state, 'connecting');

    // A second page load starts from the stored copy and asks only for what came after it.
    const again = page(fakeWorld({ desk: d, store: p.world.store, hash: '#head=' + d.channel }));
    d.records = all.slice(0, 5);
    await again.ctx.route();
    await again.ctx.boot();
    assert.deepEqual(again.world.relay.reads.map((r) => r.after), [4]);
    assert.equal(again.ctx.S.live.last, 5);
    d.records = all;
  });

  test('an unreachable relay leaves the stored desk and still starts the listener', async () => {
    const first = await headPage(d, all, 3);
    const p = page(fakeWorld({ desk: d, store: first.world.store, hash: '#head=' + d.channel }));
    p.world.relay.failReads = true;
    await p.ctx.route();
    await p.ctx.boot();
    assert.equal(p.ctx.S.booting, false);
    assert.equal(p.ctx.S.live.last, 3);
    assert.ok(p.world.relay.handlers, 'listening');
    assert.equal(p.named('headChanged').length, 1);
  });

  test('the network coming back and the page showing again cut the listener\'s wait short', async () => {
    const p = await headPage(d, all, 2);
    p.world.fire('online');
    p.world.fire('visible');
    assert.equal(p.world.relay.retries, 2);
  });

  test('presence every 15 s on the console, 30 s on the trader screen; a failure keeps the map', async () => {
    const h = await headPage(d, all, 1);
    await h.world.clock.advance(45000);
    assert.equal(h.world.relay.presence.length, 4);

    const member = { id: d.people[0].id, name: 'Ana', location: 'Desk', sign: d.people[0].sign, box: d.people[0].box };
    const t = page(fakeWorld({ desk: d, store: memoryStore({ [memberKey(d.channel)]: member }), hash: '#join=' + d.invite }));
    await t.ctx.route();
    await t.ctx.boot();
    await settle();
    assert.deepEqual(Object.keys(t.ctx.S.onlineMap), [member.id]);
    const redraws = t.named('traderChanged').length;
    t.world.relay.failPresence = true;
    await t.world.clock.advance(60000);
    assert.deepEqual(t.world.relay.presence.map((x) => x.member), [member.id, member.id, member.id]);
    assert.deepEqual(Object.keys(t.ctx.S.onlineMap), [member.id]);
    assert.equal(t.named('traderChanged').length, redraws);
  });
});

describe('record chain', () => {
  test('records out of order are applied in order, each once', async () => {
    const p = await headPage(d, all, 2);
    const before = p.named('headChanged').length;
    await p.ctx.ingest([all[4], all[2], all[3]]);
    assert.deepEqual(ids(p.ctx), d.people.slice(0, 4).map((x) => x.id));
    assert.equal(p.ctx.S.live.last, 5);
    assert.equal(p.named('headChanged').length, before + 1);
    assert.deepEqual(p.world.relay.reads.map((r) => r.after), [0], 'no gap, no read');

    // a repeat changes nothing and draws nothing
    await p.ctx.ingest([all[3]]);
    assert.equal(p.ctx.S.live.last, 5);
    assert.equal(p.named('headChanged').length, before + 1);
    assert.equal(p.ctx.S.records.length, 5);
  });

  test('a flood of batches is drawn once, after the last of those waiting on the chain', async () => {
    const p = await headPage(d, all, 1);
    const before = p.named('headChanged').length;
    await Promise.all(all.slice(1).map((r) => p.ctx.ingest([r])));
    assert.equal(p.ctx.S.live.last, 9, 'every batch is applied');
    assert.equal(p.named('headChanged').length, before + 1);
    await p.world.clock.advance(1000);
    assert.equal(p.named('headChanged').length, before + 1, 'and nothing more while nothing changes');
  });

  test('a gap is filled with one read before anything is applied', async () => {
    const p = await headPage(d, all, 5);
    const lastAtRead = [];
    const read = p.world.relay.fetchAfter;
    p.world.relay.fetchAfter = (ch, after) => {
      lastAtRead.push(p.ctx.S.live.last);
      return read(ch, after);
    };
    await p.ctx.ingest([all[6], all[7]]);
    assert.deepEqual(p.world.relay.reads.map((r) => r.after), [0, 5]);
    assert.deepEqual(lastAtRead, [5]);
    assert.deepEqual(ids(p.ctx), d.people.map((x) => x.id));
    assert.deepEqual(p.world.store.value(logKey(d.channel)).records.map((r) => r.q), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  test('when the gap read fails, what arrived is applied as far as it goes', async () => {
    const p = await headPage(d, all, 5);
    p.world.relay.failReads = true;
    await p.ctx.ingest([all[7], all[6]]);
    assert.equal(p.ctx.S.live.last, 8);
    assert.deepEqual(ids(p.ctx), [...d.people.slice(0, 4), d.people[5], d.people[6]].map((x) => x.id));
  });

  test('batches wait for each other, and junk in a batch is left out', async () => {
    const p = await headPage(d, all, 1);
    const first = p.ctx.ingest([all[1], null, 'x', { q: 'two' }, { q: 2.5, ts: 1, e: {} }]);
    const second = p.ctx.ingest([all[2]]);
    await Promise.all([first, second]);
    assert.deepEqual(ids(p.ctx), d.people.slice(0, 2).map((x) => x.id));
    assert.equal(p.ctx.S.live.last, 3);
  });
});

describe('saving the desk copy', () => {
  /**
   * Notes each draw of the console (the last record applied, whether the store was full) and
   * each write of the desk copy (the last record it holds) in one list, in order; `onSave` runs
   * inside each write, before the store takes it.
   */
  function watch(p, onSave = () => {}) {
    const events = [];
    p.ctx.views.headChanged = (ctx) => { events.push(['drawn', ctx.S.live.last, ctx.S.storeFull]); };
    const store = p.world.store;
    const put = store.put;
    store.put = (key, value) => {
      if (key === logKey(d.channel)) {
        events.push(['saved', value.records.at(-1).q]);
        onSave();
      }
      return put(key, value);
    };
    return events;
  }

  test('a batch is drawn and its waiter answered before the save; closing before the save loses nothing', async () => {
    const p = await headPage(d, all, 3);
    let closed = null;
    const events = watch(p, () => {
      // the app closing now leaves the store as it is at this moment
      if (closed) return;
      closed = memoryStore();
      for (const [k, v] of p.world.store.data) closed.data.set(k, v);
    });
    p.ctx.applied(4).then((ok) => events.push(['answered', ok]));
    await p.ctx.ingest([all[3]]);
    assert.deepEqual(events.at(-1), ['saved', 4]);
    assert.deepEqual(events.slice(0, -1).sort(), [['answered', true], ['drawn', 4, false]]);

    assert.deepEqual(closed.value(logKey(d.channel)).records.map((r) => r.q), [1, 2, 3]);
    const again = page(fakeWorld({ desk: d, store: closed, hash: '#head=' + d.channel }));
    await again.ctx.route();
    await again.ctx.boot();
    assert.deepEqual(again.world.relay.reads.map((r) => r.after), [3]);
    assert.equal(again.ctx.S.live.last, all.length);
    assert.deepEqual(ids(again.ctx), d.people.map((x) => x.id));
  });

  test('batches arriving during a save are drawn once, then saved once more, with the newest records', async () => {
    const p = await headPage(d, all, 3);
    let arrived = null;
    const events = watch(p, () => {
      arrived ??= [p.ctx.ingest([all[4]]), p.ctx.ingest([all[5], all[3]])];
    });
    await p.ctx.ingest([all[3]]);
    await Promise.all(arrived);
    assert.deepEqual(events, [['drawn', 4, false], ['saved', 4], ['drawn', 6, false], ['saved', 6]]);
    const stored = p.world.store.value(logKey(d.channel));
    assert.deepEqual(stored.records.map((r) => r.q), [1, 2, 3, 4, 5, 6]);
    assert.equal(stored.proof.last, 6);
  });

  test('a save the store refuses sets storeFull and draws it; the next save that fits clears it', async () => {
    const p = await headPage(d, all, 3);
    const events = watch(p);
    p.world.store.refuse = () => true;
    await p.ctx.ingest([all[3]]);
    assert.equal(p.ctx.S.storeFull, true);
    assert.deepEqual(events.at(-1), ['drawn', 4, true]);
    assert.deepEqual(p.world.store.value(logKey(d.channel)).records.map((r) => r.q), [1, 2, 3], 'the stored copy stays');

    p.world.store.refuse = () => false;
    await p.ctx.ingest([all[4]]);
    assert.equal(p.ctx.S.storeFull, false);
    assert.deepEqual(events.at(-1), ['drawn', 5, false]);
    assert.equal(p.world.store.value(logKey(d.channel)).proof.last, 5);
  });
});

describe('waiting for a posted record', () => {
  test('a record already applied answers at once, with no timer', async () => {
    const p = await headPage(d, all, 3);
    const timers = p.world.clock.pending().length;
    assert.equal(await p.ctx.applied(3), true);
    assert.equal(p.world.clock.pending().length, timers);
  });

  test('a record that never comes: false after 8 s and exactly one read', async () => {
    const p = await headPage(d, all, 3);
    d.records = all.slice(0, 3);
    let answer = null;
    p.ctx.applied(9).then((ok) => { answer = ok; });
    await p.world.clock.advance(APPLIED_MS - 1);
    assert.equal(answer, null);
    assert.deepEqual(p.world.relay.reads.map((r) => r.after), [0]);
    await p.world.clock.advance(1);
    assert.equal(answer, false);
    assert.deepEqual(p.world.relay.reads.map((r) => r.after), [0, 3]);
    assert.deepEqual(p.ctx.waiters, []);
    d.records = all;
  });

  test('a record that comes through the chain ends the wait, timer and all', async () => {
    const p = await headPage(d, all, 3);
    const waiting = p.ctx.applied(4);
    await p.ctx.ingest([all[3]]);
    assert.equal(await waiting, true);
    assert.deepEqual(p.ctx.waiters, []);
    await p.world.clock.advance(APPLIED_MS);
    assert.deepEqual(p.world.relay.reads.map((r) => r.after), [0], 'no read after the wait ended');
  });

  test('a record the stream missed is found by the read at the end of the wait', async () => {
    const p = await headPage(d, all, 3);
    const waiting = p.ctx.applied(5);
    await p.world.clock.advance(APPLIED_MS);
    assert.equal(await waiting, true);
    assert.equal(p.ctx.S.live.last, 9);
  });
});

describe('posting', () => {
  test('head sends post in call order, one at a time, and a failure stops only its own caller', async () => {
    const p = await headPage(d, all, 9);
    const relay = p.world.relay;
    relay.hold = true;
    const a = p.ctx.headSend({ t: 'cancel', item: 's1' });
    const b = p.ctx.headSend({ t: 'cancel', item: 's2' });
    const c = p.ctx.headSend({ t: 'cancel', item: 's3' });
    await until(() => relay.held.length === 1);
    await settle();
    assert.equal(relay.posts.length, 1, 'the second waits for the first');
    relay.held.shift().reject(new Error('The relay did not answer.'));
    await assert.rejects(a, /did not answer/);
    await until(() => relay.held.length === 1);
    await settle();
    assert.equal(relay.posts.length, 2, 'the second goes after the first failed, the third waits');
    relay.held.shift().resolve();
    await until(() => relay.held.length === 1);
    relay.held.shift().resolve();
    const [qb, qc] = await Promise.all([b, c]);
    assert.ok(qc.q === qb.q + 1);
    const sent = [];
    for (const { envelope } of relay.posts) {
      const opened = await openRecord(d.keys, d.head.publicKey, { q: 1, ts: 1, e: envelope });
      assert.equal(opened.head, true);
      assert.equal(opened.ev.ch, d.channel);
      sent.push([opened.ev.item, opened.ev.hn]);
    }
    // numbered in the order made; a failed one's number is not handed out again
    assert.deepEqual(sent, [['s1', 1], ['s2', 2], ['s3', 3]]);
    relay.hold = false;
  });

  test('an event already numbered for this channel keeps its number; others are numbered after it', async () => {
    const p = await headPage(d, all, 9);
    // as a move does: a part numbered ahead, then a number taken for the new channel's board
    const ahead = nextHeadNumber(p.ctx.S.live);
    nextHeadNumber(p.ctx.S.live);
    await p.ctx.headSend(stampHead({ t: 'cancel', item: 's1' }, d.channel, ahead));
    await p.ctx.headSend({ t: 'cancel', item: 's2', ch: 'f'.repeat(32), hn: 1 });
    const sent = [];
    for (const { envelope } of p.world.relay.posts) {
      const opened = await openRecord(d.keys, d.head.publicKey, { q: 1, ts: 1, e: envelope });
      sent.push([opened.ev.item, opened.ev.ch, opened.ev.hn]);
    }
    assert.deepEqual(sent, [['s1', d.channel, ahead], ['s2', d.channel, ahead + 2]]);
  });

  test('a trader\'s events carry its own signature, never the head\'s', async () => {
    const member = { id: d.people[1].id, name: 'Ben', location: 'Desk', sign: d.people[1].sign, box: d.people[1].box };
    const t = page(fakeWorld({ desk: await sealedDesk(0), store: memoryStore({ [memberKey(d.channel)]: member }), hash: '#join=' + d.invite }));
    await t.ctx.route();
    await t.ctx.boot();
    await t.ctx.send({ t: 'mark', item: 's1', state: 'seen', by: member.id }, false);
    const opened = await openRecord(d.keys, d.head.publicKey, { q: 1, ts: 1, e: t.world.relay.posts[0].envelope });
    assert.equal(opened.head, false);
    assert.equal(opened.signer, member.sign.publicKey);
  });

  test('nothing is sent before the desk is open', async () => {
    const p = page(fakeWorld({ hash: '' }));
    await p.ctx.route();
    await assert.rejects(p.ctx.send({ t: 'join' }, false), /not open/);
  });
});

describe('lost sends and saving', () => {
  test('each loss keeps its local clock time, in the order they happened', async () => {
    const p = page(fakeWorld());
    const t0 = p.world.now();
    p.ctx.lost('First went missing');
    await p.world.clock.advance(61000);
    p.ctx.lost('Second too');
    assert.deepEqual(p.ctx.losses, [`${clockText(t0)} First went missing`, `${clockText(t0 + 61000)} Second too`]);
  });

  test('a save the host refuses or the person cancels answers false; one written answers true', async () => {
    const answers = [Promise.resolve(true), Promise.resolve(false), Promise.reject('disk full')];
    const saved = [];
    const desktop = { save: (name, data) => { saved.push([name, data]); return answers.shift(); } };
    const p = page(fakeWorld({ desktop }));
    assert.equal(await p.ctx.download('a', 'a.csv', 'text/csv'), true);
    assert.equal(await p.ctx.download('b', 'b.csv', 'text/csv'), false);
    assert.equal(await p.ctx.download('c', 'c.csv', 'text/csv'), false);
    assert.deepEqual(saved, [['a.csv', 'a'], ['b.csv', 'b'], ['c.csv', 'c']]);
    const without = page(fakeWorld());
    assert.equal(await without.ctx.download('x', 'x.csv'), false);
  });
});

test('a desk code that does not open (a damaged head entry) ends the catch-up without a listener', async () => {
  const { channel } = await deskKeys(newCode());
  const store = memoryStore({ [HEADS]: { [channel]: { code: 'LMR1broken', publicKey: 'x', privateJwk: {} } } });
  const p = page(fakeWorld({ store, hash: '#head=' + channel }));
  await p.ctx.route();
  await p.ctx.boot();
  assert.equal(p.ctx.S.booting, false);
  assert.equal(p.world.relay.handlers, null);
});
