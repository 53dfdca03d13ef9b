// Every desk's own relay: reading a relay text, the relay a stored desk or an invite link names,
// and the start, join and backup flows on a fake world that records which relay base the page
// bound its client to.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { createController } from '../../page/src/desk/controller.js';
import { BAD_BACKUP, backupText, readBackup } from '../../page/src/desk/kasa.js';
import { HEADS, memberKey } from '../../page/src/desk/store.js';
import {
  BAD_RELAY, LAST_RELAY, LINK_NOT_SECURE, PENDING_MS, PENDING_START, RELAY_BAD_PATH, RELAY_NOT_SECURE,
  RELAY_TOO_LONG, deskRelay, linkRelay, parseRelay, relayRefused, relaySilent, relaySite, takePendingStart,
} from '../../page/src/desk/desk-relay.js';
import { joinDesk, openBackup, startDesk } from '../../page/src/desk/ui/writers/start.js';
import { PROBE_MS } from '../../page/src/desk/ui/writers/relay-start.js';
import { movedEntries } from '../../page/src/desk/move.js';
import { emptyLive } from '../../page/src/desk/live.js';
import { inviteModel } from '../../page/src/desk/ui/models/invite.js';
import { sealedDesk } from '../support/desk.js';
import { memoryStore } from '../support/store.js';
import { fakeWorld } from '../support/world.js';

const SITE = 'https://tarvel.example';
const HOME = SITE + '/api/desk';
const B = 'https://relay-b.example:8443/api/desk';

/** A controller on a fake world; `approve` answers the host's relay dialog when given. */
function pageOn({ approve, ...opts } = {}) {
  const asked = [];
  const desktop = approve === undefined ? undefined : {
    site: SITE,
    async allowRelay(origin) {
      asked.push(origin);
      return approve;
    },
  };
  const world = fakeWorld({ site: SITE, desktop, ...opts });
  const opened = [];
  const ctx = createController(world, {
    openStart: (_c, state) => opened.push(['start', state]),
    askName: () => opened.push(['name']),
    startConsole: () => opened.push(['console']),
    startTrader: () => opened.push(['trader']),
  });
  return { world, ctx, asked, opened };
}

let d;
before(async () => {
  d = await sealedDesk(0);
});

describe('relay texts', () => {
  test('host, host:port, bare https and loopback http become a base ending in /api/desk', () => {
    const cases = [
      ['relay.example.com', 'https://relay.example.com/api/desk'],
      ['  Relay.Example.com:8443 ', 'https://relay.example.com:8443/api/desk'],
      ['https://relay.example.com', 'https://relay.example.com/api/desk'],
      ['https://relay.example.com/', 'https://relay.example.com/api/desk'],
      ['https://relay.example.com:443/api/desk/', 'https://relay.example.com/api/desk'],
      ['https://relay.example.com/desks/api/desk', 'https://relay.example.com/desks/api/desk'],
      ['relay.example.com/desks/api/desk', 'https://relay.example.com/desks/api/desk'],
      ['http://127.0.0.1:8787/api/desk', 'http://127.0.0.1:8787/api/desk'],
      ['http://localhost:9000', 'http://localhost:9000/api/desk'],
      ['http://[::1]:8787/api/desk', 'http://[::1]:8787/api/desk'],
      ['10.1.2.3:8443', 'https://10.1.2.3:8443/api/desk'],
    ];
    for (const [text, base] of cases) assert.equal(parseRelay(text), base, text);
  });

  test('anything else gets its sentence', () => {
    const cases = [
      ['ftp://relay.example.com/api/desk', BAD_RELAY],
      ['ftp:relay.example.com', BAD_RELAY],
      ['javascript:alert(1)', BAD_RELAY],
      ['mailto:head@example.com', BAD_RELAY],
      ['http://relay.example.com/api/desk', RELAY_NOT_SECURE],
      ['http://10.0.0.5:8787/api/desk', RELAY_NOT_SECURE],
      ['http://127.0.0.1.example.com/api/desk', RELAY_NOT_SECURE],
      ['https://relay.example.com/api/desk#join=x', RELAY_BAD_PATH],
      ['https://relay.example.com/api/desk?d=1', RELAY_BAD_PATH],
      ['https://relay.example.com/api/desk#', RELAY_BAD_PATH],
      ['https://relay.example.com/other', RELAY_BAD_PATH],
      ['https://relay.example.com//api/desk', RELAY_BAD_PATH],
      ['https://head:secret@relay.example.com/api/desk', BAD_RELAY],
      ['https://relay example.com', BAD_RELAY],
      ['', BAD_RELAY],
      ['   ', BAD_RELAY],
      ['x'.repeat(10000), RELAY_TOO_LONG],
      [42, BAD_RELAY],
    ];
    for (const [text, sentence] of cases) {
      assert.throws(() => parseRelay(text), { message: sentence }, String(text).slice(0, 60));
    }
  });

  test('a stored desk names its relay, or lives on the build\'s; a link names its site\'s', () => {
    assert.equal(deskRelay({ code: 'x' }, HOME), HOME);
    assert.equal(deskRelay({ relay: B }, HOME), B);
    for (const damaged of ['http://relay.example.com/api/desk', 'relay.example.com', 7, null]) {
      assert.equal(deskRelay({ relay: damaged }, HOME), HOME, String(damaged));
    }
    assert.equal(deskRelay(null, HOME), HOME);
    assert.equal(relaySite('https://relay.example.com/desks/api/desk'), 'https://relay.example.com/desks');

    assert.equal(linkRelay(`https://relay.example.com/desks/lab/desk-live#join=${d.invite}`), 'https://relay.example.com/desks/api/desk');
    assert.equal(linkRelay(`http://127.0.0.1:8787/lab/desk-live#join=${d.invite}`), 'http://127.0.0.1:8787/api/desk');
    assert.equal(linkRelay(d.invite), null);
    assert.equal(linkRelay(`#join=${d.invite}`), null);
    assert.throws(() => linkRelay(`http://relay.example.com/lab/desk-live#join=${d.invite}`), { message: LINK_NOT_SECURE });
  });

  test('a pending start runs once, and only while fresh', () => {
    const store = memoryStore({ [PENDING_START]: { name: 'X', relay: B, at: 1000 } });
    assert.deepEqual(takePendingStart(store, 2000), { name: 'X', relay: B });
    assert.equal(takePendingStart(store, 2000), null);
    for (const p of [{ name: 'X', relay: B, at: 0 }, { name: 'X', relay: 'ftp://x', at: 1000 }, 'junk']) {
      const s = memoryStore({ [PENDING_START]: p });
      assert.equal(takePendingStart(s, 1000 + PENDING_MS), null, JSON.stringify(p));
      assert.equal(s.value(PENDING_START), undefined);
    }
  });
});

describe('a desk on its own relay', () => {
  test('starting on relay B reads the new channel there first, then stores the desk with B and posts its board there', async () => {
    const { world, ctx, asked } = pageOn({ desk: d, approve: 'known' });
    assert.equal(await startDesk(ctx, 'London FX', 'relay-b.example:8443'), null);
    assert.deepEqual(asked, ['https://relay-b.example:8443']);
    const [channel] = Object.keys(world.store.value(HEADS));
    const entry = world.store.value(HEADS)[channel];
    assert.equal(entry.relay, B);
    assert.deepEqual(world.relay.bases, [B]);
    assert.deepEqual(world.relay.reads, [{ channel, after: 0 }]);
    assert.deepEqual(world.relay.posts.map((p) => p.channel), [channel]);
    assert.equal(world.store.value(LAST_RELAY), B);
    assert.equal(inviteModel(entry, relaySite(deskRelay(entry, HOME))).link,
      `https://relay-b.example:8443/lab/desk-live#join=${entry.code}.${entry.publicKey}`);
  });

  test('a bad relay text, a refused approval or a relay that does not answer stores and posts nothing', async () => {
    const cases = [
      { relay: 'ftp://relay.example.com', want: { relay: BAD_RELAY } },
      { relay: 'http://relay.example.com', want: { relay: RELAY_NOT_SECURE } },
      { relay: 'https://relay.example.com/api/desk#x', want: { relay: RELAY_BAD_PATH } },
      { relay: 'r'.repeat(10000), want: { relay: RELAY_TOO_LONG } },
      { relay: B, approve: 'refused', want: { relay: relayRefused(B) } },
      { relay: B, approve: 'known', silent: true, want: { relay: relaySilent(B) } },
    ];
    for (const c of cases) {
      const { world, ctx } = pageOn({ desk: c.silent ? undefined : d, approve: c.approve ?? 'known' });
      assert.deepEqual(await startDesk(ctx, 'Tokyo', c.relay), c.want, c.relay.slice(0, 40));
      assert.equal(world.store.value(HEADS), undefined, c.relay.slice(0, 40));
      assert.equal(world.store.value(LAST_RELAY), undefined);
      assert.deepEqual(world.relay.posts, []);
      assert.deepEqual(world.location.visited, []);
    }
  });

  test('a relay that takes no answer within the probe time stores nothing', async () => {
    const { world, ctx } = pageOn({ desk: d, approve: 'known' });
    let asked;
    const reading = new Promise((resolve) => {
      asked = resolve;
    });
    world.relay.fetchAfter = () => {
      asked();
      return new Promise(() => {});
    };
    const outcome = startDesk(ctx, 'Tokyo', B);
    await reading;
    await world.clock.advance(PROBE_MS);
    assert.deepEqual(await outcome, { relay: relaySilent(B) });
    assert.equal(world.store.value(HEADS), undefined);
    assert.deepEqual(world.relay.posts, []);
  });

  test('a newly approved relay waits for the reload that lets the page reach it, then starts there', async () => {
    const first = pageOn({ desk: d, approve: 'added' });
    assert.equal(await startDesk(first.ctx, 'Tokyo', B), null);
    assert.equal(first.world.location.reloads, 1);
    assert.equal(first.world.store.value(HEADS), undefined);
    assert.deepEqual(first.world.relay.reads, [], 'nothing goes to a relay the page cannot reach yet');
    const pending = takePendingStart(first.world.store, first.world.now());
    assert.deepEqual(pending, { name: 'Tokyo', relay: B });

    const again = pageOn({ desk: d, approve: 'added' });
    assert.equal(await startDesk(again.ctx, pending.name, pending.relay, true), null);
    assert.equal(again.world.location.reloads, 0);
    assert.equal(Object.values(again.world.store.value(HEADS))[0].relay, B);
  });

  test('a stored desk opens on its own relay, its site links on its site; one stored without a relay on the build\'s', async () => {
    for (const [entry, want] of [[d.headEntry('Old'), HOME], [{ ...d.headEntry('New'), relay: B }, B]]) {
      const sites = [];
      const desktop = { site: SITE, useSite: (s) => sites.push(s) };
      const { world, ctx } = pageOn({ store: memoryStore({ [HEADS]: { [d.channel]: entry } }), desktop });
      ctx.headView(d.channel);
      assert.deepEqual(world.relay.bases, [want]);
      assert.equal(ctx.S.relay, want);
      assert.deepEqual(sites, [relaySite(want)]);
      ctx.startView();
      assert.deepEqual(sites, [relaySite(want), SITE], 'the start view\'s links go to the build\'s site');
    }
  });

  test('a trader joins on the relay of its link, and a desk already joined stays on its stored relay', async () => {
    const fresh = pageOn();
    await fresh.ctx.traderView(d.invite, B);
    assert.deepEqual(fresh.opened, [['name']]);
    assert.equal(fresh.ctx.S.relay, B);

    const member = { id: '0123456789abcdef', name: 'Ana', location: 'Desk', sign: {}, box: {} };
    const old = pageOn({ store: memoryStore({ [memberKey(d.channel)]: member }) });
    await old.ctx.traderView(d.invite, B);
    assert.deepEqual(old.world.relay.bases, [HOME], 'a member record without a relay is on the build\'s');

    const kept = pageOn({ store: memoryStore({ [memberKey(d.channel)]: { ...member, relay: B } }) });
    await kept.ctx.traderView(d.invite, null);
    assert.deepEqual(kept.world.relay.bases, [B]);

    const plain = pageOn();
    await plain.ctx.traderView(d.invite, 'http://relay.example.com/api/desk');
    assert.deepEqual(plain.opened, [['start', { joinError: LINK_NOT_SECURE }]]);
    assert.deepEqual(plain.world.relay.bases, []);
  });

  test('a pasted link naming a non-https relay is refused; one on https asks the host first', async () => {
    const plain = pageOn({ approve: 'known' });
    assert.equal(await joinDesk(plain.ctx, `http://relay.example.com/lab/desk-live#join=${d.invite}`), LINK_NOT_SECURE);
    assert.deepEqual(plain.world.location.visited, []);
    assert.deepEqual(plain.asked, []);

    const refused = pageOn({ approve: 'refused' });
    assert.equal(await joinDesk(refused.ctx, `https://relay-b.example:8443/lab/desk-live#join=${d.invite}`), relayRefused(B));
    assert.deepEqual(refused.world.location.visited, []);

    const ok = pageOn({ approve: 'added' });
    assert.equal(await joinDesk(ok.ctx, `https://relay-b.example:8443/lab/desk-live#join=${d.invite}`), null);
    assert.deepEqual(ok.asked, ['https://relay-b.example:8443']);
    assert.deepEqual(ok.world.location.visited, [`#join=${d.invite}&relay=${encodeURIComponent(B)}`]);
  });

  test('a moved desk keeps its relay', () => {
    const entry = { ...d.headEntry('London FX'), relay: B, next: 'LMR1' + '0'.repeat(64) };
    const { next } = movedEntries(entry, d.channel, '1'.repeat(32), emptyLive());
    assert.equal(next.relay, B);
    const { next: older } = movedEntries({ ...entry, relay: undefined }, d.channel, '1'.repeat(32), emptyLive());
    assert.equal('relay' in older, false, 'a desk on the build\'s relay stays there');
  });

  test('backups carry the relay; a backup from before opens on the build\'s; a damaged relay makes no backup', async () => {
    const head = { name: 'London FX', code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk };
    const text = backupText({ ...head, relay: B });
    assert.equal(JSON.parse(text).relay, B);
    assert.equal((await readBackup(text)).relay, B);

    const file = (t) => ({ size: t.length, text: async () => t });
    const moved = pageOn({ approve: 'known' });
    assert.equal(await openBackup(moved.ctx, file(text)), null);
    assert.equal(moved.world.store.value(HEADS)[d.channel].relay, B);
    assert.deepEqual(moved.asked, ['https://relay-b.example:8443']);

    const older = pageOn();
    assert.equal(await openBackup(older.ctx, file(backupText(head))), null);
    const entry = older.world.store.value(HEADS)[d.channel];
    assert.equal('relay' in entry, false);
    assert.equal(deskRelay(entry, HOME), HOME);

    const bad = pageOn();
    const damaged = JSON.stringify({ ...JSON.parse(text), relay: 'http://relay.example.com/api/desk' });
    assert.equal(await openBackup(bad.ctx, file(damaged)), BAD_BACKUP);
    assert.equal(bad.world.store.value(HEADS), undefined);

    const refused = pageOn({ approve: 'refused' });
    assert.equal(await openBackup(refused.ctx, file(text)), relayRefused(B));
    assert.equal(refused.world.store.value(HEADS), undefined);
  });
});
