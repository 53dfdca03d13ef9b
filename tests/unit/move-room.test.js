// Room in the local store for a desk move, end to end against the real lumora-relay: one
// trader floods the desk with padded answers, and the head must still be able to take that
// trader off and carry the desk over. Each computer's store holds what the web view's store
// holds for an origin.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { COPY_BUDGET } from '../../page/src/desk/copy.js';
import { inviteOf, newMemberKeys, newTraderId, sealEvent } from '../../page/src/desk/kasa.js';
import { MAX_SEALED } from '../../page/src/desk/live.js';
import { fetchAfter, post } from '../../page/src/desk/relay.js';
import { NO_ROOM, followMove, removeTrader, roomKey } from '../../page/src/desk/move.js';
import { headEntry, HEADS, logKey, readHeads } from '../../page/src/desk/store.js';
import { memoryStore } from '../support/store.js';
import { startRelay } from '../../relay/test/harness.js';
import { headComputer, openDesk, traderComputer } from './move-helpers.js';
import { joinOf } from '../support/events.js';

// The characters WebKitGTK's local store holds for one origin, keys included.
const ROOM = 5_242_865;

/** A store that refuses any write that would take it past `room` characters. */
function roomStore(room = ROOM) {
  const store = memoryStore();
  const used = () => [...store.data].reduce((n, [k, v]) => n + k.length + v.length, 0);
  store.refuse = (key, text) => used() - (store.data.has(key) ? key.length + store.data.get(key).length : 0) + key.length + text.length > room;
  store.used = used;
  return store;
}

let relay;
before(async () => {
  // A relay that takes bigger bodies than this app's default relay: the page must cope.
  relay = await startRelay({ args: ['--rate', '1000', '--burst', '4000', '--max-body', String(64 * 1024)] });
});
after(async () => {
  await relay?.close();
});

/** A signed trader on the desk that posts answers padded to `chars` characters of sealed text. */
async function flooder(h) {
  const keys = await newMemberKeys();
  const m = { id: newTraderId(), ...keys };
  await post(h.channel, await sealEvent(h.keys, joinOf(m, 'Mallory', 'Desk'), null, m.sign), h.io);
  m.flood = async (n, chars) => {
    // Base64 makes four characters of three bytes; the signature and fields take the rest.
    const pad = 'x'.repeat(Math.floor(chars * 0.75) - 400);
    for (let i = 0; i < n; i++) {
      const ev = { t: 'mark', item: 's1', by: m.id, state: 'seen', pad };
      await post(h.channel, await sealEvent(h.keys, ev, null, m.sign), h.io);
    }
  };
  return m;
}

describe('room for a move', () => {
  test('a trader who floods every copy with padded answers can still be taken off, and the others follow', async () => {
    const h = await headComputer(relay, { store: roomStore() });
    await openDesk(h);
    const bob = traderComputer(relay, 'Bob', { store: roomStore() });
    await bob.join(inviteOf(h.code, h.key.publicKey));
    const mallory = await flooder(h);
    // Answers short enough to count that would fill the store, then ones longer than any
    // event this app makes.
    await mallory.flood(120, 38 * 1024);
    await mallory.flood(83, 48 * 1024);
    await h.catchUp();
    await bob.catchUp();
    for (const [who, store, copyKey] of [['head', h.store, logKey(h.channel)], ['Bob', bob.store, logKey(bob.page.channel)]]) {
      assert.ok(store.data.get(copyKey).length <= COPY_BUDGET, `${who}'s copy keeps to its budget`);
      assert.ok(ROOM - store.used() > 2 * COPY_BUDGET, `${who}'s store keeps room for a move and a second desk`);
    }
    const held = h.copy.records.filter((r) => r.e === null);
    assert.equal(held.length, 83, 'the oversized answers keep only their places');
    assert.ok(h.copy.records.every((r) => r.e === null || r.e.c.length <= MAX_SEALED));

    assert.equal(await removeTrader(h.ctx, mallory.id), 'moved');
    assert.deepEqual(h.losses, []);
    assert.equal(h.store.data.has(roomKey(h.channel)), false, 'the room held for the move is given back');
    await bob.catchUp();
    assert.equal(await followMove(bob.page.ctx), 'moved');
  });

  test('a store without room for the moved desk: nothing is posted and the head is told why', async () => {
    const store = roomStore();
    const h = await headComputer(relay, { store });
    await openDesk(h);
    const bob = traderComputer(relay, 'Bob');
    await bob.join(inviteOf(h.code, h.key.publicKey));
    const ann = traderComputer(relay, 'Ann');
    await ann.join(inviteOf(h.code, h.key.publicKey));
    await h.catchUp();
    // Another desk's copy takes all but a few hundred characters.
    store.put('lumora.log.other', 'y'.repeat(ROOM - store.used() - 600));
    const heads = store.data.get(HEADS);
    const onRelay = (await fetchAfter(h.channel, 0, h.io)).last;
    assert.equal(await removeTrader(h.ctx, ann.id), 'unsaved');
    assert.deepEqual(h.losses, [`Ann was not taken off: ${NO_ROOM}.`]);
    assert.equal((await fetchAfter(h.channel, 0, h.io)).last, onRelay, 'nothing posted');
    assert.equal(store.data.get(HEADS), heads);
    assert.equal(headEntry(readHeads(store), h.channel).next, undefined);
  });
});
