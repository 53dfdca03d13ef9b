// Taking traders off and moving the desk, end to end against the real lumora-relay: a head's
// computer and traders' computers, each with its own store and desk copy, made with the desk
// modules themselves.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextHeadNumber } from '../../page/src/desk/live.js';
import { deskKeys, inviteOf, newMemberKeys, newTraderId, openRecord, sealEvent, unwrapCode } from '../../page/src/desk/kasa.js';
import { isOpen } from '../../page/src/desk/signal.js';
import { fetchAfter, post, relayError } from '../../page/src/desk/relay.js';
import {
  MOVED_ELSEWHERE, NOT_CONFIRMED, NOT_GIVEN, NOT_SAVED, OFF_DESK, REMOVAL_NOT_BACK, STORE_FULL,
  drawMove, finishMove, followMove, moveNotice, noteText, removeTrader, sendRefused, stepMove,
} from '../../page/src/desk/move.js';
import { headEntry, HEADS, logKey, memberKey, movedKey, noteKey, readHeads } from '../../page/src/desk/store.js';
import { clockText } from '../../page/src/desk/util.js';
import { startRelay } from '../../relay/test/harness.js';
import { POLICY, fakeClock, headComputer, openDesk, openedOn, reopenHead, traderComputer } from './move-helpers.js';
import { until } from '../support/until.js';
import { joinOf } from '../support/events.js';

let relay;
before(async () => {
  relay = await startRelay({ args: ['--rate', '1000', '--burst', '4000'] });
});
after(async () => {
  await relay?.close();
});

const inviteOfHead = (h) => inviteOf(h.code, h.key.publicKey);
const notMoved = (reason) => `The desk has not moved to its new key: ${reason}`;

/** A desk with its board and limits, and trader computers joined to it through the invite. */
async function deskWith(traders, options) {
  const h = await headComputer(relay, options);
  await openDesk(h);
  const computers = [];
  for (const [name, opts] of traders) {
    const t = traderComputer(relay, name, opts);
    await t.join(inviteOfHead(h));
    computers.push(t);
  }
  await h.catchUp();
  return { h, computers };
}

/** Traders joined directly with keys made by the desk modules, without a screen of their own. */
async function joinMany(h, n, prefix = 'T') {
  const members = [];
  for (let i = 0; i < n; i++) {
    const keys = await newMemberKeys();
    const m = { id: newTraderId(), name: `${prefix}${i + 1}`, location: 'Desk', ...keys };
    await post(h.channel, await sealEvent(h.keys, joinOf(m, m.name, m.location), null, m.sign), h.io);
    members.push(m);
  }
  await h.catchUp();
  return members;
}

/** The head's entries after the move: the one left and the new one. */
function entriesAfter(h) {
  const heads = readHeads(h.store);
  const left = headEntry(heads, h.channel);
  return { left, next: headEntry(heads, left.movedTo), nextChannel: left.movedTo };
}

/**
 * Runs a removal, moving the clock on by 8 s whenever a wait for a record has started; the
 * result and how many such waits ran out.
 */
async function removeWithWaits(h, id) {
  let settled = false;
  let waits = 0;
  const running = removeTrader(h.ctx, id).finally(() => {
    settled = true;
  });
  while (!settled) {
    await until(() => settled || h.clock.pending().length > 0, 'the removal or a wait');
    if (h.clock.pending().length > 0) {
      waits += 1;
      await h.clock.advance(8000);
    }
  }
  return { result: await running, waits };
}

describe('taking one of three traders off', () => {
  test('the removed one is left behind, the one with a key follows, the one without is named and told', async () => {
    const { h, computers: [ann, bob, cleo] } = await deskWith([['Ann', {}], ['Bob', {}], ['Cleo', { box: false }]]);
    await h.send('risk', [ann.id]);
    await h.catchUp();
    const oldInvite = inviteOfHead(h);

    assert.equal(await removeTrader(h.ctx, ann.id), 'moved');
    assert.deepEqual(h.losses, []);
    const lines = h.confirms[0].split('\n');
    assert.equal(lines[0], 'Take Ann off the desk?');
    assert.ok(lines.includes('The new key goes to 1 of the 2 other traders by itself.'));
    assert.ok(lines.includes('Cleo joined with an older version of this page and will need the new invite link from you.'));

    const { left, next, nextChannel } = entriesAfter(h);
    assert.deepEqual(h.went, [`head=${nextChannel}`]);
    assert.deepEqual(Object.keys(left).sort(), ['code', 'created', 'movedTo', 'name', 'privateJwk', 'publicKey']);
    assert.equal(next.from, h.channel);
    assert.equal(next.publicKey, h.key.publicKey);
    assert.deepEqual(next.privateJwk, h.key.privateJwk);
    const bobEntry = h.copy.live.desk.people.find((p) => p.id === bob.id);
    assert.deepEqual(next.note, { removed: ['Ann'], sent: 1, manual: ['Cleo'], at: h.copy.live.moved.ts,
      to: [`Bob (joined ${clockText(bobEntry.joined)})`], late: [] });
    assert.notEqual(next.code, h.code);
    assert.equal((await deskKeys(next.code)).channel, nextChannel);

    // The removal came first, and the new channel opened with the board and the limits.
    const kinds = h.posted.map((p) => p.payload.t);
    assert.deepEqual(kinds.slice(-2), ['remove', 'move']);
    assert.deepEqual((await openedOn(relay, next.code, h.key.publicKey)).map((o) => [o.ev.t, o.head]), [['board', true], ['policy', true]]);

    // The console reopened on the new channel takes both as the first records of the carried desk.
    const h2 = await reopenHead(relay, h, h.channel);
    assert.equal(h2.channel, nextChannel);
    await h2.catchUp();
    const desk = h2.copy.live;
    assert.notEqual(desk.boardAt, null, 'the board counted on the new channel');
    assert.equal(desk.policy.base.maxLot, POLICY.base.maxLot);
    assert.equal(desk.policyAt > h.copy.live.policyAt, true, 'the limits counted on the new channel');
    assert.deepEqual(desk.desk.people.map((p) => p.name), ['Bob', 'Cleo']);
    assert.deepEqual(desk.former.map((p) => p.name), ['Ann']);
    assert.equal(isOpen(desk.desk.items[0]), false, "Ann's signal was cancelled");
    assert.equal(moveNotice(headEntry(readHeads(h.store), nextChannel), desk, h2.ctx.flags).kind, 'note');

    // The traders' screens.
    for (const t of [ann, bob, cleo]) await t.catchUp();
    assert.equal(await followMove(ann.page.ctx), 'off');
    assert.equal(await followMove(bob.page.ctx), 'moved');
    assert.equal(await followMove(cleo.page.ctx), 'not-given');
    assert.equal(await followMove(bob.page.ctx), 'again', 'it runs once per page');
    assert.deepEqual([ann.errors, bob.errors, cleo.errors], [[OFF_DESK], [], [NOT_GIVEN]]);
    assert.deepEqual([ann.went, cleo.went], [[], []]);
    assert.deepEqual(bob.went, [`join=${inviteOf(next.code, h.key.publicKey)}`]);
    assert.deepEqual(bob.store.get(movedKey(h.channel), null), { code: next.code, at: h.copy.live.moved.ts });
    assert.deepEqual(bob.store.get(noteKey(nextChannel), null), { at: h.copy.live.moved.ts });
    assert.deepEqual(bob.store.get(memberKey(nextChannel), null), bob.store.get(memberKey(h.channel), null));

    const bobNew = await bob.reload();
    assert.equal(bobNew.channel, nextChannel);
    await h2.catchUp();
    assert.equal(h2.copy.live.rejectedCount, 0, "Bob's join on the new channel is signed with the key his entry holds");
    const { q } = await h2.send('call', [bob.id]);
    await bob.catchUp();
    const bobsSignal = bob.page.copy.live.desk.items.find((i) => i.signal === 'call');
    assert.equal(bobsSignal?.person, bob.id, 'the next signal reaches Bob on the new channel');

    // Ann's copy holds the old code: the signal after the move does not open with it.
    const rec = (await fetchAfter(nextChannel, q - 1, { base: relay.url })).records[0];
    assert.notEqual(await openRecord(bobNew.keys, h.key.publicKey, rec), null);
    assert.equal(await openRecord(ann.page.keys, h.key.publicKey, rec), null);
    await ann.catchUp();
    assert.equal(ann.page.copy.live.desk.items.some((i) => i.signal === 'call'), false);
    assert.equal(ann.page.copy.live.desk.items[0].signal, 'risk', 'what she received before stays readable');

    // The old invite on Bob's computer goes straight to the new desk, with the same id.
    const again = await bob.open(oldInvite);
    assert.equal(again.channel, nextChannel);
    assert.equal(again.member.id, bob.id);
  });
});

describe('the size of the move', () => {
  test('removing the only trader: no line on who gets the key, one part with nobody in it', async () => {
    const { h, computers: [ann] } = await deskWith([['Ann', {}]]);
    assert.equal(await removeTrader(h.ctx, ann.id), 'moved');
    assert.equal(h.confirms[0].includes('The new key goes to'), false);
    const moves = h.posted.filter((p) => p.payload.t === 'move').map((p) => p.payload);
    assert.deepEqual(moves.map((m) => [m.part, m.of, m.to.length]), [[1, 1, 0]]);
    const { next } = entriesAfter(h);
    assert.deepEqual([next.note.removed, next.note.sent, next.note.manual], [['Ann'], 0, []]);
    assert.equal(noteText(next.note).includes('The new key went to'), false);
  });

  test('removing one of 30 traders: the 29 who stay are wrapped in parts of 12, 12 and 5, each for its own', async () => {
    const { h } = await deskWith([]);
    const members = await joinMany(h, 30);
    assert.equal(await removeTrader(h.ctx, members[0].id), 'moved');
    const moves = h.posted.filter((p) => p.payload.t === 'move').map((p) => p.payload);
    assert.deepEqual(moves.map((m) => [m.part, m.of, m.to.length]), [[1, 3, 12], [2, 3, 12], [3, 3, 5]]);
    assert.deepEqual(moves.flatMap((m) => m.to.map((x) => x.id)), members.slice(1).map((m) => m.id), 'in desk order');
    assert.equal(new Set(moves.map((m) => m.e)).size, 3, 'each part has its own one-time key');
    const { next } = entriesAfter(h);
    assert.equal(next.note.sent, 29);
    for (const m of members.slice(1)) {
      const part = moves.find((p) => p.to.some((x) => x.id === m.id));
      assert.equal(await unwrapCode(m.box.privateJwk, m.id, part.e, part.to.find((x) => x.id === m.id)), next.code, m.name);
    }
  });
});

describe('more than one removal in a move', () => {
  test('two removals before the move finishes share one new code and both are named', async () => {
    const { h, computers: [ann, bob, cleo] } = await deskWith([['Ann', {}], ['Bob', {}], ['Cleo', {}]]);
    // Ann's removal does not come back in time: the move cannot start.
    h.held = true;
    assert.deepEqual(await removeWithWaits(h, ann.id), { result: 'failed', waits: 1 });
    assert.deepEqual(h.losses, [notMoved(REMOVAL_NOT_BACK)]);
    const pending = headEntry(readHeads(h.store), h.channel);
    assert.deepEqual([pending.nextFor, pending.nextIds], [['Ann'], [ann.id]]);
    const last = h.notices.at(-1);
    assert.deepEqual([last.kind, last.button], ['pending', 'Finish now']);
    assert.match(last.text, /^Taking Ann off the desk is not finished/);

    h.held = false;
    assert.equal(await removeTrader(h.ctx, bob.id), 'moved');
    const { next } = entriesAfter(h);
    assert.equal(next.code, pending.next, 'one new code');
    assert.deepEqual(next.note.removed, ['Ann', 'Bob']);
    assert.match(noteText(next.note), /^Ann, Bob were taken off the desk at /);

    for (const t of [ann, bob, cleo]) await t.catchUp();
    assert.deepEqual(await Promise.all([ann, bob, cleo].map((t) => followMove(t.page.ctx))), ['off', 'off', 'moved']);
  });

  test('a removal after an attempt whose parts went out moves the desk to a fresh code', async () => {
    // Ann, Bob and Cleo on screens; 11 more, so the 13 who stay after Ann need two parts.
    const { h, computers: [ann, bob, cleo] } = await deskWith([['Ann', {}], ['Bob', {}], ['Cleo', {}]]);
    await joinMany(h, 11);
    h.failOn = (p) => (p.t === 'move' && p.part === 2 ? relayError(500) : null);
    assert.equal(await removeTrader(h.ctx, ann.id), 'failed');
    assert.equal(h.losses.length, 1);
    assert.match(h.losses[0], /^The desk has not moved to its new key: ./);
    const spent = headEntry(readHeads(h.store), h.channel).next;

    // Part 1 reached the relay: Bob now holds the pending code.
    await bob.catchUp();
    const [part] = bob.page.copy.live.moving;
    assert.equal(await unwrapCode(bob.page.member.box.privateJwk, bob.id, part.e, part.to.find((x) => x.id === bob.id)), spent);

    h.failOn = () => null;
    assert.equal(await removeTrader(h.ctx, bob.id), 'moved');
    const { next, nextChannel } = entriesAfter(h);
    assert.notEqual(next.code, spent, 'the spent code is not used');
    assert.deepEqual(next.note.removed, ['Ann', 'Bob']);
    assert.equal(next.note.sent, 12);

    // A signal after the move opens with the new code only; the spent one opens nothing.
    const h2 = await reopenHead(relay, h, h.channel);
    await h2.catchUp();
    const { q } = await h2.send('risk', [cleo.id]);
    const rec = (await fetchAfter(nextChannel, q - 1, { base: relay.url })).records[0];
    assert.equal(await openRecord(await deskKeys(spent), h.key.publicKey, rec), null);
    assert.notEqual(await openRecord(await deskKeys(next.code), h.key.publicKey, rec), null);
    assert.deepEqual((await openedOn(relay, spent, h.key.publicKey)).map((o) => o.ev.t), ['board', 'policy'],
      'the spent code opens only the board and limits of the failed attempt');

    await bob.catchUp();
    await cleo.catchUp();
    assert.equal(await followMove(bob.page.ctx), 'off');
    assert.equal(await followMove(cleo.page.ctx), 'moved');
    await cleo.reload();
    await cleo.catchUp();
    assert.equal(cleo.page.copy.live.desk.items.filter((i) => i.person === cleo.id).length, 1);
  });
});

describe('a move that comes back late', () => {
  test('the last part after the 8-second wait: a lost send, then the move finishes by itself', async () => {
    const { h, computers: [ann] } = await deskWith([['Ann', {}], ['Bob', {}]]);
    // From the first part on, the relay's answers do not reach this computer for a while.
    h.onSend = (p) => {
      if (p.t === 'move') h.held = true;
    };
    assert.deepEqual(await removeWithWaits(h, ann.id), { result: 'failed', waits: 1 });
    assert.deepEqual(h.losses, [notMoved(NOT_CONFIRMED)]);
    assert.deepEqual(h.went, []);
    assert.equal(h.ctx.flags.moveBusy, false);
    assert.equal(h.notices.at(-1).button, 'Finish now');

    h.held = false;
    await h.catchUp();
    const { model, finishing } = stepMove(h.ctx);
    assert.equal(model.kind, 'finish');
    assert.equal(await finishing, true);
    const { next, nextChannel } = entriesAfter(h);
    assert.deepEqual(h.went, [`head=${nextChannel}`]);
    assert.equal(next.note.at, h.copy.live.moved.ts);
    assert.equal(h.losses.length, 1, 'nothing more was lost');
  });
});

/** Runs a head action, moving the clock on by 8 s whenever a wait for a record has started. */
async function withWaits(h, action) {
  let settled = false;
  const running = action().finally(() => {
    settled = true;
  });
  while (!settled) {
    await until(() => settled || h.clock.pending().length > 0, 'the action or a wait');
    if (h.clock.pending().length > 0) await h.clock.advance(8000);
  }
  return running;
}

/** The channel a trader's screen was sent to by following the move. */
async function followedTo(t) {
  await t.catchUp();
  assert.equal(await followMove(t.page.ctx), 'moved', t.name);
  return (await t.reload()).channel;
}

describe('a retried move', () => {
  // Each order: the first attempt's parts reach the relay and finish the move there while the
  // head does not know it; "Finish now" then makes a second attempt with a fresh code. The desk
  // must go where the finished parts lead the traders.
  const orders = [
    ['"Finish now" while the relay is down', async (h) => {
      // The first part lands, its answer is lost.
      h.ctx.headSend = async (p) => {
        const answer = await h.headSend(p);
        if (p.t === 'move') throw relayError(503);
        return answer;
      };
      assert.equal(await removeTrader(h.ctx, h.ann.id), 'failed');
      h.ctx.headSend = (p) => h.headSend(p);
      h.held = true;
      h.failOn = () => relayError(503);
      const post = h.ctx.post;
      h.ctx.post = async () => {
        throw relayError(503);
      };
      assert.equal(await finishMove(h.ctx), false);
      h.held = false;
      h.failOn = () => null;
      h.ctx.post = post;
      await h.catchUp();
      const { model, finishing } = stepMove(h.ctx);
      assert.equal(model.kind, 'finish');
      assert.equal(await finishing, true);
    }],
    ['"Finish now" while the first parts are on their way', async (h) => {
      h.onSend = (p) => {
        if (p.t === 'move') h.held = true;
      };
      assert.equal(await withWaits(h, () => removeTrader(h.ctx, h.ann.id)), 'failed');
      // The second attempt's parts go out after the move is finished on the relay; their
      // answers come back with the first attempt's finished move.
      h.onSend = (p) => {
        if (p.t === 'move') h.held = false;
      };
      assert.equal(await withWaits(h, () => finishMove(h.ctx)), true);
    }],
  ];
  for (const [what, run] of orders) {
    test(`${what}: the head goes where the finished parts lead the traders`, async () => {
      const { h, computers: [ann, bob] } = await deskWith([['Ann', {}], ['Bob', {}]]);
      h.ann = ann;
      await run(h);
      const codes = headEntry(readHeads(h.store), h.channel);
      assert.equal(codes.next, undefined, 'the pending move is settled');
      const { next, nextChannel } = entriesAfter(h);
      assert.deepEqual(h.went, [`head=${nextChannel}`]);
      assert.equal(await followedTo(bob), nextChannel, 'Bob follows to the channel the head went to');
      assert.equal(next.note.sent, 1);

      // The next signal from the head reaches Bob.
      const h2 = await reopenHead(relay, h, h.channel);
      await h2.catchUp();
      await h2.send('call', [bob.id]);
      await bob.catchUp();
      assert.equal(bob.page.copy.live.desk.items.some((i) => i.signal === 'call' && i.person === bob.id), true);
    });
  }

  test('parts of two attempts in one move: the head follows the completing part, the others are named', async () => {
    const { h, computers: [ann, bob] } = await deskWith([['Ann', {}], ['Bob', {}]]);
    const members = await joinMany(h, 12);
    // Attempt one: part 1 of 2 lands, part 2 fails; attempt two: part 1 lands unseen, then the
    // relay is handed the first attempt's part 2 again, completing a mixed move.
    let firstTwo = null;
    h.failOn = (p) => {
      if (p.t === 'move' && p.part === 2 && !firstTwo) {
        firstTwo = p;
        return relayError(500);
      }
      return null;
    };
    assert.equal(await removeTrader(h.ctx, ann.id), 'failed');
    h.failOn = (p) => (p.t === 'move' && p.part === 2 ? relayError(500) : null);
    assert.equal(await finishMove(h.ctx), false);
    h.failOn = () => null;
    await h.headSend({ ...firstTwo, hn: nextHeadNumber(h.copy.live) + 5 });
    await h.catchUp();
    assert.ok(h.copy.live.moved);
    assert.equal(await stepMove(h.ctx).finishing, true);
    const { next } = entriesAfter(h);
    // The completing part is the first attempt's second part: its code, its traders.
    const twelveth = members[11];
    assert.equal(next.note.sent, 1);
    assert.deepEqual(next.note.to.map((x) => x.split(' (')[0]), [twelveth.name]);
    assert.equal(next.note.other.includes(bob.name), true, 'Bob was given the other code');
    assert.deepEqual(next.note.manual, []);
    assert.match(noteText(next.note), /Bob, T1, .*T11 were given the key of an earlier attempt, which the desk did not move to: send them the new invite link\. /);
  });
});

describe('who gets the new key on a retried move', () => {
  test('keys bound after the removal get nothing: a fresh id and an unverified entry taken over', async () => {
    const { h, computers: [ann, bob] } = await deskWith([['Ann', {}], ['Bob', {}]]);
    // Dan joined with no key: nobody vouches for his entry.
    const danId = newTraderId();
    await post(h.channel, await sealEvent(h.keys, { t: 'join', id: danId, name: 'Dan', location: 'Desk' }, null, null), h.io);
    await h.catchUp();
    h.failOn = (p) => (p.t === 'move' ? relayError(503) : null);
    assert.equal(await removeTrader(h.ctx, ann.id), 'failed');

    // Ann, taken off, comes back under a fresh id and binds Dan's entry to her own key.
    const annAgain = traderComputer(relay, 'Ann B');
    await annAgain.join(inviteOfHead(h));
    const keys = await newMemberKeys();
    await post(h.channel, await sealEvent(h.keys, { t: 'join', id: danId, name: 'Dan', location: 'Desk', x: keys.box.publicKey }, null, keys.sign), h.io);
    await h.catchUp();
    assert.ok(h.copy.live.desk.people.find((p) => p.id === danId).box, "Dan's entry is bound now");

    // A second removal asked now says who will not get the key.
    h.answer = false;
    assert.equal(await removeTrader(h.ctx, bob.id), 'cancelled');
    assert.match(h.confirms.at(-1), /\nDan \(joined \d\d:\d\d:\d\d\), Ann B \(joined \d\d:\d\d:\d\d\) joined or showed their keys after the removal already under way and will not be given the new key\.\n/);
    h.failOn = () => null;
    assert.equal(await finishMove(h.ctx), true);
    const move = h.posted.filter((p) => p.payload.t === 'move').at(-1).payload;
    assert.deepEqual(move.to.map((x) => x.id), [bob.id], 'only Bob, bound before the removal');
    const { next } = entriesAfter(h);
    assert.equal(next.note.sent, 1);
    assert.deepEqual(next.note.late.map((x) => x.split(' (')[0]), ['Dan', 'Ann B']);
    assert.match(noteText(next.note), /Dan \(joined \d\d:\d\d:\d\d\), Ann B \(joined \d\d:\d\d:\d\d\) joined or showed their keys after the removal and were not given the new key/);
    await annAgain.catchUp();
    assert.equal(await followMove(annAgain.page.ctx), 'not-given');
  });

  test('the question before a removal names who receives the new key, with their join times', async () => {
    const { h, computers: [ann, bob, cleo] } = await deskWith([['Ann', {}], ['Bob', {}], ['Cleo', {}]]);
    h.answer = false;
    assert.equal(await removeTrader(h.ctx, ann.id), 'cancelled');
    const at = (t) => clockText(h.copy.live.desk.people.find((p) => p.id === t.id).joined);
    assert.ok(h.confirms[0].split('\n').includes(`It goes to: Bob (joined ${at(bob)}), Cleo (joined ${at(cleo)}).`));
  });
});

describe('the same head key on two computers', () => {
  test('the computer that did not make the move is told so and sends nothing', async () => {
    const { h, computers: [ann] } = await deskWith([['Ann', {}], ['Bob', {}]]);
    const other = await headComputer(relay, { code: h.code, head: h.key, clock: fakeClock() });
    await other.catchUp();
    assert.equal(await removeTrader(h.ctx, ann.id), 'moved');

    await other.catchUp();
    assert.deepEqual([drawMove(other.ctx).kind, other.notices.at(-1).text], ['elsewhere', MOVED_ELSEWHERE]);
    assert.equal(sendRefused(other.ctx.flags, other.copy.live), true);
    const before = other.posted.length;
    assert.equal(await removeTrader(other.ctx, other.copy.live.desk.people[0].id), 'busy');
    assert.equal(other.posted.length, before, 'no removal posted');
    assert.equal(headEntry(readHeads(other.store), other.channel).movedTo, undefined);
  });
});

describe('a trader offline during the move', () => {
  test('follows when it next starts, and receives what was sent on the new channel meanwhile', async () => {
    const { h, computers: [ann, bob] } = await deskWith([['Ann', {}], ['Bob', {}]]);
    assert.equal(await removeTrader(h.ctx, ann.id), 'moved');
    const h2 = await reopenHead(relay, h, h.channel);
    await h2.catchUp();
    await h2.send('call', [bob.id]);

    // Bob's computer comes back: its stored copy, then the old channel's records after it.
    const page = await bob.open(inviteOfHead(h));
    assert.equal(page.channel, h.channel);
    assert.equal(await followMove(page.ctx), 'moved');
    await bob.reload();
    await bob.catchUp();
    assert.deepEqual(bob.page.copy.live.desk.items.filter((i) => i.person === bob.id).map((i) => i.signal), ['call']);
  });
});

describe('refusals', () => {
  test('a dialog cancelled or failing takes nobody off', async () => {
    const { h, computers: [ann] } = await deskWith([['Ann', {}]]);
    for (const answer of [false, new Error('no dialog')]) {
      h.answer = answer;
      assert.equal(await removeTrader(h.ctx, ann.id), 'cancelled');
    }
    assert.equal(h.posted.filter((p) => p.payload.t === 'remove').length, 0);
    assert.equal(headEntry(readHeads(h.store), h.channel).next, undefined);
  });

  test('a head entry that cannot be written stops the removal before anything is posted', async () => {
    const { h, computers: [ann] } = await deskWith([['Ann', {}]]);
    const stored = h.store.data.get(HEADS);
    const onRelay = (await fetchAfter(h.channel, 0, h.io)).last;
    h.store.refuse = (key) => key === HEADS;
    assert.equal(await removeTrader(h.ctx, ann.id), 'unsaved');
    assert.deepEqual(h.losses, ['Ann was not taken off: this app could not save the new desk key (its storage is full).']);
    assert.equal((await fetchAfter(h.channel, 0, h.io)).last, onRelay, 'nothing posted');
    assert.equal(h.store.data.get(HEADS), stored);
  });

  const failedPost = [
    ['made by this removal: the pending move is withdrawn', null, () => undefined, []],
    ['joining a pending move: the pending move is kept, with this trader in it', 'Zed', (e) => e.next, ['Zed', 'Ann']],
  ];
  for (const [what, earlier, wantNext, wantFor] of failedPost) {
    test(`a removal whose post fails, ${what}`, async () => {
      const { h, computers: [ann] } = await deskWith([['Ann', {}]]);
      if (earlier) {
        const heads = readHeads(h.store);
        h.store.put(HEADS, { ...heads, [h.channel]: { ...heads[h.channel], next: 'LMR1' + 'e'.repeat(64), nextFor: [earlier], nextIds: ['00000000000000ee'] } });
      }
      const before = headEntry(readHeads(h.store), h.channel);
      h.failOn = (p) => (p.t === 'remove' ? new Error('The relay could not be reached.') : null);
      assert.equal(await removeTrader(h.ctx, ann.id), 'lost');
      assert.deepEqual(h.losses, ['Ann was not taken off: The relay could not be reached.']);
      const after = headEntry(readHeads(h.store), h.channel);
      assert.equal(after.next, wantNext(before));
      assert.deepEqual(after.nextFor ?? [], wantFor);
      assert.equal(h.copy.live.removed.size, 0);
    });
  }

  const finishRefusals = [
    ['the new head entries', (h) => (key, text) => key === HEADS && text.includes('movedTo')],
    ['the carried desk', (h) => (key) => key.startsWith('lumora.log.') && key !== logKey(h.channel)],
  ];
  for (const [what, refuse] of finishRefusals) {
    test(`${what} refused once the move is on the relay: a lost send, then "Finish now" carries it over`, async () => {
      const { h, computers: [ann] } = await deskWith([['Ann', {}], ['Bob', {}]]);
      h.store.refuse = refuse(h);
      assert.equal(await removeTrader(h.ctx, ann.id), 'failed');
      assert.deepEqual(h.losses, [notMoved(STORE_FULL)]);
      assert.deepEqual(h.went, []);
      assert.ok(h.copy.live.moved, 'the move is on the relay');
      const entry = headEntry(readHeads(h.store), h.channel);
      assert.equal(entry.movedTo, undefined);
      // The notice does not try again by itself at once: it offers the button.
      const model = drawMove(h.ctx);
      assert.deepEqual([model.kind, model.button], ['pending', 'Finish now']);
      assert.equal(h.losses.length, 1);

      h.store.refuse = () => false;
      const posted = h.posted.length;
      assert.equal(await finishMove(h.ctx), true);
      assert.equal(h.posted.length, posted, 'nothing is posted again');
      const { next, nextChannel } = entriesAfter(h);
      assert.equal(next.code, entry.next);
      assert.deepEqual(h.went, [`head=${nextChannel}`]);
      assert.notEqual(h.store.get(logKey(nextChannel), null), null);
    });
  }

  test('a trader that cannot store what following needs says so, stays, and follows once it can', async () => {
    const { h, computers: [ann, bob, dan, eve] } = await deskWith([['Ann', {}], ['Bob', {}], ['Dan', {}], ['Eve', {}]]);
    assert.equal(await removeTrader(h.ctx, ann.id), 'moved');
    const { nextChannel } = entriesAfter(h);
    const refusing = [
      [bob, (key) => key === logKey(nextChannel)],
      [dan, (key) => key === memberKey(nextChannel)],
      [eve, (key) => key === movedKey(h.channel)],
    ];
    for (const [t, refuse] of refusing) {
      await t.catchUp();
      t.store.refuse = refuse;
      assert.equal(await followMove(t.page.ctx), 'unsaved', t.name);
      assert.deepEqual(t.errors, [NOT_SAVED], t.name);
      assert.deepEqual(t.went, [], t.name);
      // Without the moved record the old invite still opens the old desk, never the new one
      // as a stranger.
      assert.equal(t.store.get(movedKey(h.channel), null), null, t.name);
      t.store.refuse = () => false;
      const page = await t.open(inviteOfHead(h));
      assert.equal(page.channel, h.channel, t.name);
      assert.equal(await followMove(page.ctx), 'moved', t.name);
      assert.equal((await t.reload()).member.id, t.id, t.name);
    }
  });
});
