// What the start view, the name form, the invite panel and the page frame show, and the start,
// join and backup flows on a fake world.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { createController } from '../../page/src/desk/controller.js';
import {
  BAD_BACKUP, BAD_INVITE, BACKUP_KIND, backupText, deskKeys, openRecord,
} from '../../page/src/desk/kasa.js';
import { BOARD, ESCALATION } from '../../page/src/desk/signal.js';
import { HEADS } from '../../page/src/desk/store.js';
import { BACKUP_MAX_BYTES, BACKUP_NOT_STORED, HEAD_NOT_STORED, joinDesk, openBackup, startDesk } from '../../page/src/desk/ui/writers/start.js';
import { deskList, startModel } from '../../page/src/desk/ui/models/start.js';
import { memberAfter } from '../../page/src/desk/ui/writers/name-form.js';
import { cleanName, nameFormModel } from '../../page/src/desk/ui/models/name-form.js';
import { inviteModel } from '../../page/src/desk/ui/models/invite.js';
import { PAGE_TITLE, linkModel, titleFor } from '../../page/src/desk/ui/models/frame.js';
import { lossesModel } from '../../page/src/desk/ui/models/notices.js';
import { relaySilent } from '../../page/src/desk/desk-relay.js';
import { sealedDesk } from '../support/desk.js';
import { memoryStore } from '../support/store.js';
import { fakeWorld } from '../support/world.js';

const SITE = 'https://tarvel.example';

/** A controller for the flows, on a world whose relay holds the records of `desk`. */
function pageOn(opts = {}) {
  const world = fakeWorld({ site: SITE, ...opts });
  return { world, ctx: createController(world, { openStart() {}, askName() {} }) };
}

/** A picked file: its size and its text. */
const file = (text, size = new TextEncoder().encode(text).length) => ({
  size,
  read: 0,
  async text() {
    this.read += 1;
    return text;
  },
});

let d;
before(async () => {
  d = await sealedDesk(0);
});

describe('start view', () => {
  test('lists the desks this app heads in the map\'s order, without those that moved', () => {
    const heads = {
      ['1'.repeat(32)]: { name: 'London FX' },
      ['2'.repeat(32)]: { name: 'Old desk', movedTo: '3'.repeat(32) },
      ['3'.repeat(32)]: { name: '' },
      ['4'.repeat(32)]: 'not an entry',
      ['5'.repeat(32)]: { name: 'Zurich', movedTo: null },
    };
    assert.deepEqual(deskList(heads), [
      { channel: '1'.repeat(32), label: 'London FX', href: '#head=' + '1'.repeat(32) },
      { channel: '3'.repeat(32), label: 'Desk', href: '#head=' + '3'.repeat(32) },
      { channel: '5'.repeat(32), label: 'Zurich', href: '#head=' + '5'.repeat(32) },
    ]);
    const empty = startModel({ a: { movedTo: 'b' } }, {}, SITE);
    assert.equal(empty.desksHidden, true);
    assert.equal(empty.invitePlaceholder, `${SITE}/lab/desk-live#join=…`);
    assert.deepEqual([empty.error, empty.joinError], ['', '']);
    const shown = startModel(heads, { error: 'E', joinError: 'J' }, SITE);
    assert.deepEqual([shown.desksHidden, shown.error, shown.joinError], [false, 'E', 'J']);
  });

  test('starting a desk stores its head entry, posts its first board signed, and opens its console', async () => {
    const relayDesk = await sealedDesk(0);
    const store = memoryStore({ [HEADS]: { ['9'.repeat(32)]: { name: 'Kept' } } });
    const { world, ctx } = pageOn({ desk: relayDesk, store });
    assert.equal(await startDesk(ctx, '  London FX  '), null);
    const heads = store.value(HEADS);
    const [kept, channel] = Object.keys(heads);
    assert.equal(kept, '9'.repeat(32));
    const entry = heads[channel];
    assert.equal(entry.name, 'London FX');
    assert.equal(entry.created, world.now());
    assert.equal((await deskKeys(entry.code)).channel, channel);
    assert.deepEqual(world.location.visited, ['#head=' + channel]);

    assert.equal(world.relay.posts.length, 1);
    assert.equal(world.relay.posts[0].channel, channel);
    const opened = await openRecord(await deskKeys(entry.code), entry.publicKey, { q: 1, ts: 1, e: world.relay.posts[0].envelope });
    assert.equal(opened.head, true);
    assert.deepEqual(opened.ev, { t: 'board', name: 'London FX', board: BOARD, escalation: ESCALATION, ch: channel, hn: 1 });
    assert.equal(inviteModel(entry, SITE).backupName, 'lumora-head-key-london-fx.json');
  });

  test('a first board the relay refuses keeps the desk listed; a relay that does not answer or a store that refuses keeps the desk unstarted', async () => {
    const refusing = pageOn({ desk: d });
    refusing.world.relay.post = async () => {
      throw new Error('The relay did not answer.');
    };
    assert.equal(await startDesk(refusing.ctx, 'Tokyo'), 'The relay did not answer.');
    assert.deepEqual(deskList(refusing.world.store.value(HEADS)).map((x) => x.label), ['Tokyo']);
    assert.deepEqual(refusing.world.location.visited, []);

    const down = pageOn();
    assert.deepEqual(await startDesk(down.ctx, 'Tokyo'), { relay: relaySilent(SITE + '/api/desk') });
    assert.equal(down.world.store.value(HEADS), undefined);
    assert.deepEqual(down.world.relay.posts, []);

    const full = memoryStore({ [HEADS]: { ['9'.repeat(32)]: { name: 'Kept' } } });
    full.refuse = () => true;
    const refused = pageOn({ desk: d, store: full });
    assert.equal(await startDesk(refused.ctx, 'Tokyo'), HEAD_NOT_STORED);
    assert.deepEqual(full.value(HEADS), { ['9'.repeat(32)]: { name: 'Kept' } });
    assert.deepEqual(refused.world.relay.posts, [], 'no board for a desk whose key is not kept');

    const blank = pageOn({ desk: d });
    assert.equal(await startDesk(blank.ctx, ' \t '), null);
    assert.equal(blank.world.store.value(HEADS), undefined);
    assert.deepEqual(blank.world.relay.posts, []);
  });

  test('joining takes a whole link or a bare invite; anything incomplete gets the parser\'s sentence', async () => {
    const linked = '&relay=' + encodeURIComponent(SITE + '/api/desk');
    const cases = [
      { text: `${SITE}/lab/desk-live#join=${d.invite}`, to: d.invite + linked },
      { text: `  ${d.invite}  `, to: d.invite },
      { text: `x#join=${d.invite}&join=other`, to: `${d.invite}&join=other`, error: BAD_INVITE },
      { text: `${SITE}/lab/desk-live#join=${d.invite}.0011223344556677`, to: `${d.invite}.0011223344556677${linked}` },
      { text: `#join=${d.code.slice(0, -1)}.${d.head.publicKey}`, error: BAD_INVITE },
      { text: `#join=${d.code}.${d.head.publicKey.slice(0, 79)}`, error: BAD_INVITE },
      { text: '', error: BAD_INVITE },
    ];
    for (const c of cases) {
      const { world, ctx } = pageOn();
      const error = await joinDesk(ctx, c.text);
      assert.equal(error, c.error ?? null, c.text);
      assert.deepEqual(world.location.visited, c.error ? [] : ['#join=' + c.to], c.text);
    }
  });

  test('a head key backup replaces the desk\'s entry whole and opens its console', async () => {
    const old = { ...d.headEntry('Old name', 5), movedTo: 'f'.repeat(32), note: 'x' };
    const store = memoryStore({ [HEADS]: { [d.channel]: old, ['9'.repeat(32)]: { name: 'Kept' } } });
    const { world, ctx } = pageOn({ store });
    const text = backupText({ name: 'London FX', code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk });
    assert.equal(await openBackup(ctx, file(text)), null);
    assert.deepEqual(store.value(HEADS), {
      [d.channel]: { code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk, name: 'London FX', created: world.now() },
      ['9'.repeat(32)]: { name: 'Kept' },
    });
    assert.deepEqual(world.location.visited, ['#head=' + d.channel]);
  });

  test('anything that is not a backup is refused and nothing stored changes', async () => {
    const good = JSON.parse(backupText({ name: 'N', code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk }));
    const cases = [
      { name: 'not JSON', f: file('{"kind": "tarvel-lumora-head",') },
      { name: 'a list', f: file('[]') },
      { name: 'another kind', f: file(JSON.stringify({ ...good, kind: BACKUP_KIND + ' ' })) },
      { name: 'a code of 63 digits', f: file(JSON.stringify({ ...good, code: good.code.slice(0, -1) })) },
      { name: 'a short key', f: file(JSON.stringify({ ...good, publicKey: good.publicKey.slice(0, 79) })) },
      { name: 'over 1 MiB', f: file(JSON.stringify(good), BACKUP_MAX_BYTES + 1), unread: true },
      { name: 'no file', f: null },
    ];
    for (const c of cases) {
      const before = { [d.channel]: d.headEntry('Mine', 5) };
      const store = memoryStore({ [HEADS]: before });
      const { world, ctx } = pageOn({ store });
      assert.equal(await openBackup(ctx, c.f), BAD_BACKUP, c.name);
      assert.deepEqual(store.value(HEADS), before, c.name);
      assert.equal(store.writes, 0, c.name);
      assert.deepEqual(world.location.visited, [], c.name);
      if (c.unread) assert.equal(c.f.read, 0, 'a file that big is not read');
    }
    const full = memoryStore();
    full.refuse = () => true;
    const { ctx } = pageOn({ store: full });
    assert.equal(await openBackup(ctx, file(JSON.stringify(good))), BACKUP_NOT_STORED);
  });
});

describe('name form', () => {
  test('heading and fields for a first join and for a change of name', () => {
    assert.deepEqual(nameFormModel('', null), { heading: 'Join the desk', name: '', location: '' });
    assert.deepEqual(nameFormModel('London FX', { name: 'Ana', location: 'Paris' }), {
      heading: 'Join London FX', name: 'Ana', location: 'Paris',
    });
  });

  test('names are cleaned and cut; an empty location is "Desk"; an empty name is nothing', () => {
    const cases = [
      [['  Ana  ', ''], { name: 'Ana', location: 'Desk' }],
      [['Ana', '  Paris '], { name: 'Ana', location: 'Paris' }],
      [['A\u0000n\ta', 'L\nx'], { name: 'Ana', location: 'Lx' }],
      [['n'.repeat(50), 'l'.repeat(50)], { name: 'n'.repeat(40), location: 'l'.repeat(30) }],
      [[' \t ', 'Paris'], null],
      [[undefined, undefined], null],
    ];
    for (const [[n, l], want] of cases) assert.deepEqual(cleanName(n, l), want, JSON.stringify([n, l]));
  });

  test('a first join makes a new id and keys; a change of name keeps both', async () => {
    const first = await memberAfter(null, 'Ana', '');
    assert.match(first.id, /^[0-9a-f]{16}$/);
    assert.equal(first.location, 'Desk');
    assert.match(first.sign.publicKey, /^[A-Za-z0-9_-]{87}$/);
    assert.match(first.box.publicKey, /^[A-Za-z0-9_-]{87}$/);
    assert.notEqual((await memberAfter(null, 'Ana', '')).id, first.id);
    const renamed = await memberAfter(first, 'Ana B', 'Paris');
    assert.deepEqual(renamed, { ...first, name: 'Ana B', location: 'Paris' });
    assert.equal(await memberAfter(first, '', 'Paris'), null);
  });
});

describe('frame and notices', () => {
  test('the connection indicator hides until the first catch-up and follows the link state', () => {
    const now = Date.UTC(2025, 0, 1, 12, 0, 0);
    assert.deepEqual(linkModel({ state: 'connecting' }, false, now), { hidden: true, state: 'connecting', text: 'Connecting' });
    assert.equal(linkModel({ state: 'live', lastOk: now }, true, now).state, 'live');
    assert.equal(linkModel({ state: 'down', attempt: 4, retryAt: now + 2500 }, true, now).text,
      'Disconnected · attempt 4, next try in 3 s · nothing heard yet');
    assert.equal(linkModel({ state: 'strange' }, true, now).state, 'connecting');
    assert.equal(linkModel(null, true, now).text, 'Connecting');
  });

  test('titles, and the lost sends list', () => {
    assert.equal(PAGE_TITLE, 'Lumora · Tarvel');
    assert.equal(titleFor('London FX'), 'London FX · Lumora');
    assert.equal(titleFor(''), 'Desk · Lumora');
    assert.deepEqual(lossesModel([]), { hidden: true, lines: [] });
    assert.deepEqual(lossesModel(['a', 'b']), { hidden: false, lines: ['a', 'b'] });
  });

  test('the invite panel offers the invite link and the backup of the stored entry', () => {
    const m = inviteModel(d.headEntry('London FX'), SITE);
    assert.equal(m.link, `${SITE}/lab/desk-live#join=${d.code}.${d.head.publicKey}`);
    assert.equal(m.backupName, 'lumora-head-key-london-fx.json');
    assert.deepEqual(JSON.parse(m.backupText), {
      kind: BACKUP_KIND, name: 'London FX', code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk,
    });
    assert.equal(inviteModel({ ...d.headEntry(), name: '%%' }, SITE).backupName, 'lumora-head-key-desk.json');
    assert.equal(inviteModel(null, SITE), null);
    assert.equal(inviteModel({ name: 'x' }, SITE), null);
  });
});
