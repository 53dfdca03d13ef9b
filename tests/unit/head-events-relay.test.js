// Head events posted again by the relay, or sealed again on another channel by a trader who
// holds the code, against the real lumora-relay: no copy takes them, and every copy agrees.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { fetchAfter, post } from '../../page/src/desk/relay.js';
import { carry, dropItems, freeze } from '../../page/src/desk/copy.js';
import { effective } from '../../page/src/desk/limits.js';
import { emptyLive, nextHeadNumber, openAll, stampHead } from '../../page/src/desk/live.js';
import {
  deskKeys, newCode, newHeadKey, newMemberKeys, openEnvelope, openRecord, sealEnvelope, sealEvent,
  unwrapCode, wrapCode,
} from '../../page/src/desk/kasa.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { startRelay } from '../../relay/test/harness.js';
import { canon, tid } from './live-helpers.js';

let relay;
before(async () => {
  relay = await startRelay({ args: ['--rate', '1000', '--burst', '2000'] });
});
after(async () => {
  await relay?.close();
});

/** A desk code on the relay, with its keys. */
async function channelOf(code = newCode()) {
  return { code, keys: await deskKeys(code), io: { base: relay.url } };
}

/** A copy of a desk as the page holds it: the live desk and the records consumed. */
const copyOf = (live = emptyLive()) => ({ live, records: [], opened: [] });

/** Everything the relay has on the channel after what the copy has consumed, replayed. */
async function catchUp(ch, copy, headKey) {
  const got = await fetchAfter(ch.keys.channel, copy.live.last, ch.io);
  await openAll(copy, got.records, ch.keys, headKey);
  return copy;
}

/** Every record the relay holds on the channel. */
async function relayRecords(ch) {
  return (await fetchAfter(ch.keys.channel, 0, ch.io)).records;
}

/** A head event as the head queue posts it: numbered on the head's copy, stamped, signed. */
async function headPost(ch, copy, head, payload, number = nextHeadNumber(copy.live)) {
  const e = await sealEvent(ch.keys, stampHead(payload, ch.keys.channel, number), head.privateJwk);
  return (await post(ch.keys.channel, e, ch.io)).q;
}

/** A head event as an app made before numbering posted it. */
async function oldHeadPost(ch, head, payload) {
  return (await post(ch.keys.channel, await sealEvent(ch.keys, payload, head.privateJwk), ch.io)).q;
}

async function traderPost(ch, trader, payload) {
  return (await post(ch.keys.channel, await sealEvent(ch.keys, payload, null, trader.sign), ch.io)).q;
}

/** The relay posting a record it holds once more, envelope untouched. */
async function repost(ch, q) {
  const rec = (await relayRecords(ch)).find((r) => r.q === q);
  return (await post(ch.keys.channel, rec.e, ch.io)).q;
}

async function trader(n) {
  return { id: tid(n), ...(await newMemberKeys()) };
}
const joinOf = (t, name) => ({ t: 'join', id: t.id, name, location: 'London', x: t.box.publicKey });

/** Two desks compare alike when only this copy's own reservations differ. */
const same = (a, b) => assert.equal(canon({ ...freeze(a), reserved: 0 }), canon({ ...freeze(b), reserved: 0 }));

describe('head events posted again', () => {
  const NORMAL = { base: {}, risk: {}, master: 100 };
  const NO_NEW_TRADES = { base: {}, risk: {}, master: 0 };

  for (const [what, postNormal] of [
    ['numbered', (ch, copy, head) => headPost(ch, copy, head, { t: 'policy', policy: NORMAL, items: [] })],
    ['from before numbering', (ch, _copy, head) => oldHeadPost(ch, head, { t: 'policy', policy: NORMAL, items: [] })],
  ]) {
    test(`the relay posting the earlier Normal limits (${what}) again after No new trades leaves every copy blocked`, async () => {
      const ch = await channelOf();
      const head = await newHeadKey();
      const ann = await trader(1);
      const headCopy = copyOf();
      await traderPost(ch, ann, joinOf(ann, 'Ann'));
      await catchUp(ch, headCopy, head.publicKey);
      const normalQ = await postNormal(ch, headCopy, head);
      await catchUp(ch, headCopy, head.publicKey);
      await headPost(ch, headCopy, head, { t: 'policy', policy: NO_NEW_TRADES, items: [{ id: 's1', person: ann.id, note: 'No new trades' }] });
      const annCopy = await catchUp(ch, copyOf(), head.publicKey);
      await catchUp(ch, headCopy, head.publicKey);
      assert.equal(effective(annCopy.live.policy, ann.id).blocked, true);

      const reposted = await repost(ch, normalQ);
      assert.equal(reposted, 4, 'the relay stored the old envelope again');
      const fresh = await catchUp(ch, copyOf(), head.publicKey);
      for (const [who, copy] of [['head', headCopy], ['trader', annCopy], ['fresh replay', fresh]]) {
        await catchUp(ch, copy, head.publicKey);
        assert.equal(copy.live.last, 4, who);
        assert.equal(copy.live.policy.master, 0, who);
        assert.equal(effective(copy.live.policy, ann.id).blocked, true, who);
        same(copy.live, fresh.live);
      }
    });
  }

  test('a send posted again after one copy trimmed its item is taken by no copy, and the copies agree', async () => {
    const ch = await channelOf();
    const head = await newHeadKey();
    const ann = await trader(1);
    const headCopy = copyOf();
    await traderPost(ch, ann, joinOf(ann, 'Ann'));
    await catchUp(ch, headCopy, head.publicKey);
    const sendQ = await headPost(ch, headCopy, head, { t: 'send', signal: 'risk', items: [{ id: 's1', person: ann.id }] });
    await traderPost(ch, ann, { t: 'mark', item: 's1', state: 'done', by: ann.id });
    await catchUp(ch, headCopy, head.publicKey);
    const annCopy = await catchUp(ch, copyOf(), head.publicKey);
    // The head's copy trims the closed signal locally; the trader's keeps it.
    assert.equal(dropItems(headCopy.live, ['s1'], 5), 1);

    await repost(ch, sendQ);
    await catchUp(ch, headCopy, head.publicKey);
    await catchUp(ch, annCopy, head.publicKey);
    assert.deepEqual(headCopy.live.desk.items, [], 'the trimmed signal does not come back open');
    assert.deepEqual(annCopy.live.desk.items.map((i) => [i.id, !!i.times.done]), [['s1', true]]);
    // Apart from what the head trimmed, the two copies hold the same desk.
    const { desk: hd, trimmed: _ht, ...headRest } = freeze(headCopy.live);
    const { desk: ad, trimmed: _at, ...annRest } = freeze(annCopy.live);
    assert.equal(canon({ ...headRest, reserved: 0 }), canon({ ...annRest, reserved: 0 }));
    assert.equal(canon({ ...hd, items: [] }), canon({ ...ad, items: [] }));
    same(annCopy.live, (await catchUp(ch, copyOf(), head.publicKey)).live);
  });
});

describe('head events sealed again on another channel', () => {
  test('a move sealed again on the next channel by a trader who kept the old code does not freeze the moved desk', async () => {
    const old = await channelOf();
    const head = await newHeadKey();
    const [ann, bob] = await Promise.all([trader(1), trader(2)]);
    const headOld = copyOf();
    await headPost(old, headOld, head, { t: 'board', name: 'Rates', board: BOARD });
    await traderPost(old, ann, joinOf(ann, 'Ann'));
    await traderPost(old, bob, joinOf(bob, 'Bob'));
    await catchUp(old, headOld, head.publicKey);

    // The head moves the desk: the new channel opens with the board, numbered above the move
    // part that follows on the old channel.
    const next = await channelOf();
    const partNumber = nextHeadNumber(headOld.live);
    await headPost(next, headOld, head, { t: 'board', name: 'Rates', board: BOARD }, nextHeadNumber(headOld.live));
    const wrapped = await wrapCode(next.code, [ann, bob].map((t) => ({ id: t.id, box: t.box.publicKey })));
    const moveQ = await headPost(old, headOld, head, { t: 'move', part: 1, of: 1, ...wrapped }, partNumber);
    await catchUp(old, headOld, head.publicKey);
    assert.ok(headOld.live.moved);
    const headNext = await catchUp(next, copyOf(carry(headOld.live)), head.publicKey);
    assert.equal(headNext.live.boardAt !== null, true, 'the new channel took its board');

    // Both traders follow.
    const follow = async (t) => {
      const onOld = await catchUp(old, copyOf(), head.publicKey);
      const found = onOld.live.moved.parts[0].to.find((x) => x.id === t.id);
      assert.equal(await unwrapCode(t.box.privateJwk, t.id, onOld.live.moved.parts[0].e, found), next.code);
      return catchUp(next, copyOf(carry(onOld.live)), head.publicKey);
    };
    const [annNext, bobNext] = [await follow(ann), await follow(bob)];

    // Ann kept the old code: she opens the old channel's signed move and seals it for the new one.
    const moveRec = (await relayRecords(old)).find((r) => r.q === moveQ);
    const inner = await openEnvelope(old.keys, moveRec.e);
    const resealed = await sealEnvelope(next.keys, inner);
    const q = (await post(next.keys.channel, resealed, next.io)).q;
    const opened = await openRecord(next.keys, head.publicKey, { q, ts: 1, e: resealed });
    assert.equal(opened.head, true, 'the head signature still checks on the new channel');
    assert.equal(opened.ev.t, 'move');

    await headPost(next, headNext, head, { t: 'send', signal: 'risk', items: [{ id: 's1', person: bob.id }] });
    const stranger = await catchUp(next, copyOf(), head.publicKey);
    for (const [who, copy] of [['head', headNext], ['Ann', annNext], ['Bob', bobNext], ['a fresh copy', stranger]]) {
      await catchUp(next, copy, head.publicKey);
      assert.equal(copy.live.moved, null, who);
      assert.deepEqual(copy.live.moving, [], who);
      assert.deepEqual(copy.live.desk.items.map((i) => i.id), ['s1'], who);
    }
    same(headNext.live, annNext.live);
    same(headNext.live, bobNext.live);
  });

  test('the head signature covers the channel and number it carries', async () => {
    const ch = await channelOf();
    const head = await newHeadKey();
    const e = await sealEvent(ch.keys, stampHead({ t: 'cancel', item: 's1' }, ch.keys.channel, 7), head.privateJwk);
    const inner = await openEnvelope(ch.keys, e);
    assert.equal(inner.p, `{"t":"cancel","item":"s1","ch":"${ch.keys.channel}","hn":7}`);
    const cases = [
      ['as signed', inner.p, true],
      ['another number', inner.p.replace('"hn":7', '"hn":70'), false],
      ['another channel', inner.p.replace(ch.keys.channel, '0'.repeat(32)), false],
      ['no stamp', '{"t":"cancel","item":"s1"}', false],
    ];
    for (const [what, p, want] of cases) {
      const env = await sealEnvelope(ch.keys, { ...inner, p });
      assert.equal((await openRecord(ch.keys, head.publicKey, { q: 1, ts: 1, e: env })).head, want, what);
    }
  });
});

describe('the same head key on two computers', () => {
  test('a send refused by number reaches no copy, and both computers go on', async () => {
    const ch = await channelOf();
    const head = await newHeadKey();
    const ann = await trader(1);
    const first = copyOf();
    await headPost(ch, first, head, { t: 'board', name: 'Rates', board: BOARD });
    await traderPost(ch, ann, joinOf(ann, 'Ann'));
    await catchUp(ch, first, head.publicKey);
    const second = await catchUp(ch, copyOf(), head.publicKey);

    // Each computer numbers its next send from the same desk; the relay takes the first one first.
    await headPost(ch, first, head, { t: 'send', signal: 'risk', items: [{ id: 's1', person: ann.id }] });
    const lostQ = await headPost(ch, second, head, { t: 'send', signal: 'call', items: [{ id: 's2', person: ann.id }] });
    const annCopy = await catchUp(ch, copyOf(), head.publicKey);
    for (const [who, copy] of [['first', first], ['second', second], ['trader', annCopy]]) {
      await catchUp(ch, copy, head.publicKey);
      assert.equal(copy.live.last, lostQ, who + ': the record came back');
      assert.deepEqual(copy.live.desk.items.map((i) => i.id), ['s1'], who + ': s2 did not reach the desk');
    }

    // The second computer numbers above what it has now applied and is heard again; a move
    // made on the first counts on the second.
    await headPost(ch, second, head, { t: 'send', signal: 'call', items: [{ id: 's3', person: ann.id }] });
    await catchUp(ch, first, head.publicKey);
    const { e, to } = await wrapCode(newCode(), [{ id: ann.id, box: ann.box.publicKey }]);
    await headPost(ch, first, head, { t: 'move', part: 1, of: 1, e, to });
    for (const [who, copy] of [['first', first], ['second', second], ['trader', annCopy]]) {
      await catchUp(ch, copy, head.publicKey);
      assert.deepEqual(copy.live.desk.items.map((i) => i.id), ['s1', 's3'], who);
      assert.ok(copy.live.moved, who);
    }
    same(first.live, second.live);
    same(first.live, annCopy.live);
  });
});
