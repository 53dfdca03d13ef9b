// The desks this app joined as a trader: noted as the trader screen opens and when the desk's
// name changes, listed on the start view so one click opens each again.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { JOINED, joinedList, noteJoined } from '../../page/src/desk/joined.js';
import { memberKey, movedKey } from '../../page/src/desk/store.js';
import { sealedDesk, tid } from '../support/desk.js';
import { memoryStore } from '../support/store.js';

test('a joined desk is listed by its latest name and the trader\'s location, leading to its invite', async () => {
  const a = await sealedDesk(0);
  const b = await sealedDesk(0);
  const store = memoryStore({
    [memberKey(a.channel)]: { id: tid(1), name: 'Ana', location: 'Paris' },
    [memberKey(b.channel)]: { id: tid(2), name: 'Ana', location: 'Desk' },
  });
  noteJoined(store, a.channel, a.invite, '');
  noteJoined(store, b.channel, b.invite, 'Tokyo rates');
  assert.deepEqual(joinedList(store).map((d) => [d.label, d.location, d.href]), [
    ['Desk', 'Paris', '#join=' + a.invite],
    ['Tokyo rates', 'Desk', '#join=' + b.invite],
  ]);
  noteJoined(store, a.channel, a.invite, 'London FX');
  const writes = store.writes;
  noteJoined(store, a.channel, a.invite, 'London FX');
  noteJoined(store, a.channel, a.invite, '');
  assert.equal(store.writes, writes, 'nothing new, nothing written; a page without the name yet keeps it');
  assert.deepEqual(joinedList(store).map((d) => d.label), ['London FX', 'Tokyo rates']);
});

test('left out: no member record, a damaged entry, a desk followed to a new key', async () => {
  const a = await sealedDesk(0);
  const b = await sealedDesk(0);
  const c = await sealedDesk(0);
  const store = memoryStore({
    [JOINED]: {
      [a.channel]: { invite: a.invite, name: 'A' },
      [b.channel]: { invite: b.invite.slice(0, 20), name: 'B' },
      [c.channel]: { invite: c.invite, name: 'C' },
      nothing: 'x',
    },
    [memberKey(b.channel)]: { id: tid(2) },
    [memberKey(c.channel)]: { id: tid(3) },
    [movedKey(c.channel)]: { code: 'LMR1' + '0'.repeat(64), at: 5 },
  });
  assert.deepEqual(joinedList(store), []);
  assert.deepEqual(joinedList(memoryStore({ [JOINED]: [1, 2] })), [], 'a map damaged into a list reads empty');
});
