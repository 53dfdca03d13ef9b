// The desk page in Chromium against the real relay: starting a desk, its invite, a trader
// joining it from a second browser context, and the start view's edge cases. The page set is
// served on loopback with its relay setting pointed at the test relay; the host is the recording
// stand-in shell.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { calls, openPage } from './support/desktop-page.js';
import { records } from '../../relay/test/harness.js';
import { sealedDesk } from '../support/desk.js';
import { BAD_BACKUP, BAD_INVITE, backupText, inviteOf } from '../../page/src/desk/kasa.js';
import { NO_HEAD_KEY } from '../../page/src/desk/controller.js';
import { HEAD_NOT_STORED } from '../../page/src/desk/ui/writers/start.js';
import { relaySilent } from '../../page/src/desk/desk-relay.js';
import { useDeskRelay } from './support/desk-env.js';
import { untilPage as until } from '../support/until.js';
import { HEADS } from '../../page/src/desk/store.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const VIEW = { width: 1180, height: 820 };
const env = useDeskRelay();

/**
 * Opens the desk page with the local store seeded once (not again on the reloads the page does
 * itself). `seed` maps keys to values (JSON-encoded) or, as { raw }, to stored text.
 */
async function open(fragment = '', { seed = {}, before: also, ...opts } = {}) {
  return openPage(env.browser, `${env.server.base}/index.html${fragment}`, {
    viewport: VIEW,
    ...opts,
    before: async (page) => {
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of entries) localStorage.setItem(k, v);
      }, Object.entries(seed).map(([k, v]) => [k, v && typeof v === 'object' && 'raw' in v ? v.raw : JSON.stringify(v)]));
      if (also) await also(page);
    },
  });
}


/** The traders on the desk as the page has rebuilt it. */
const people = (page) => page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people);

const shown = (page, sel) => page.locator(sel).isVisible();
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

describe('start, invite and join', () => {
  test('a head starts a desk and invites; a trader joins by the link; the join reaches the head', async () => {
    const head = await open();
    const h = head.page;
    assert.equal(await h.title(), 'Lumora · Tarvel');
    assert.equal(await shown(h, '#baslangic'), true);
    assert.equal(await shown(h, '#masalarim'), false);
    assert.equal(await shown(h, '#baglanti'), false);
    assert.equal(await h.getAttribute(`#${ids.joinLink}`, 'placeholder'), `${new URL(env.relay.url).origin}/lab/desk-live#join=…`);

    await h.fill(`#${ids.setupName}`, '  London FX  ');
    await h.getByRole('button', { name: 'Start the desk' }).click();
    await h.waitForURL(/#head=[0-9a-f]{32}$/);
    const channel = new URL(h.url()).hash.slice('#head='.length);
    await h.locator(`#${ids.console}`).waitFor();
    assert.equal(await h.textContent(`#${ids.consoleDesk}`), 'London FX');
    assert.equal(await h.title(), 'London FX · Lumora');
    const entry = (await stored(h, HEADS))[channel];
    assert.equal(entry.name, 'London FX');
    await until(h, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.link.state === 'live' && S.live.boardAt !== null; });
    assert.equal(await h.getAttribute(`#${ids.connection}`, 'data-durum'), 'live');
    assert.match(await h.textContent(`#${ids.connection}`), /^Live · last heard \d\d:\d\d:\d\d$/);
    // the first board was posted once, by the start form; the console found it there
    assert.equal((await records(env.relay.url, channel)).records.length, 1);

    assert.equal(await shown(h, '#davet'), false);
    await h.getByRole('button', { name: 'Invite traders' }).click();
    assert.equal(await shown(h, '#davet'), true);
    const link = await h.inputValue(`#${ids.inviteLink}`);
    assert.equal(link, `${new URL(env.relay.url).origin}/lab/desk-live#join=${inviteOf(entry.code, entry.publicKey)}`);
    // Opening the panel selects nothing (a selection would hand the desk code to the X primary
    // selection); the link is selected when the person puts the focus on it.
    const selection = () => h.evaluate(() => {
      const f = document.getElementById('davet-baglanti');
      return [document.activeElement === f, f.selectionStart, f.selectionEnd === f.value.length];
    });
    assert.equal((await selection())[0], false);
    assert.equal(await h.evaluate(() => document.activeElement.id), 'davet-kopyala');
    await h.focus(`#${ids.inviteLink}`);
    assert.deepEqual(await selection(), [true, 0, true]);

    await h.getByRole('button', { name: 'Download a backup of the head key' }).click();
    const save = (await calls(h)).find((c) => c.cmd === 'save_file');
    assert.equal(save.args.name, 'lumora-head-key-london-fx.json');
    assert.equal(Buffer.from(save.args.data).toString('utf8'), backupText(entry));
    await h.getByRole('button', { name: 'Close' }).click();
    assert.equal(await shown(h, '#davet'), false);

    const trader = await open();
    const t = trader.page;
    await t.fill(`#${ids.joinLink}`, `  ${link}  `);
    await t.getByRole('button', { name: 'Join', exact: true }).click();
    await t.waitForURL(/#join=/);
    await t.locator(`#${ids.nameView}`).waitFor();
    assert.equal(await t.textContent(`#${ids.nameDesk}`), 'Join the desk');
    assert.equal(await t.evaluate(() => document.activeElement?.id), 'kimlik-ad');
    await t.fill(`#${ids.nameInput}`, 'Ana');
    await t.getByRole('button', { name: 'Join and turn on sound' }).click();
    await t.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    assert.equal(await shown(t, '#kimlik'), false);
    const member = await stored(t, `lumora.member.${channel}`);
    assert.deepEqual([member.name, member.location], ['Ana', 'Desk']);
    assert.match(member.id, /^[0-9a-f]{16}$/);

    await until(h, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.desk.people.length === 1; });
    assert.deepEqual((await people(h)).map((p) => [p.name, p.location, !!p.key]), [['Ana', 'Desk', true]]);
    await until(t, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.desk.people.length === 1 && S.live.name === 'London FX'; });
    assert.equal(await t.title(), 'London FX · Lumora');
    for (const p of [head, trader]) {
      assert.deepEqual(p.errors, []);
      assert.deepEqual(await p.page.evaluate(() => [window.__csp, window.__unhandled]), [[], []]);
    }
    await head.context.close();
    await trader.context.close();
  });

  test('a trader coming back goes straight to the screen and joins again under the same id', async () => {
    const d = await sealedDesk(1);
    const member = { id: d.people[0].id, name: 'Ben', location: 'Zurich', sign: d.people[0].sign, box: d.people[0].box };
    const { page, context } = await open('#join=' + d.invite, { seed: { [`lumora.member.${d.channel}`]: member } });
    await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    assert.equal(await shown(page, '#kimlik'), false);
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.desk.people.length === 1; });
    assert.deepEqual((await people(page)).map((p) => [p.id, p.name, p.key]), [[member.id, 'Ben', member.sign.publicKey]]);

    // a change of name: the same id and keys, the new name on the desk
    await page.evaluate(async () => {
      const m = await import('/src/desk/live-ui.js');
      m.port.askName(m.port.state.member);
    });
    await page.locator(`#${ids.nameView}`).waitFor();
    assert.equal(await shown(page, '#trader'), false);
    assert.deepEqual([await page.inputValue(`#${ids.nameInput}`), await page.inputValue(`#${ids.locationInput}`)], ['Ben', 'Zurich']);
    await page.fill(`#${ids.nameInput}`, 'Ben Ode');
    await page.fill(`#${ids.locationInput}`, '');
    await page.getByRole('button', { name: 'Join and turn on sound' }).click();
    await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    const renamed = await stored(page, `lumora.member.${d.channel}`);
    assert.deepEqual(renamed, { ...member, name: 'Ben Ode', location: 'Desk' });
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.desk.people[0]?.name === 'Ben Ode'; });
    assert.deepEqual((await people(page)).map((p) => [p.id, p.location]), [[member.id, 'Desk']]);
    await context.close();
  });
});

describe('start view edge cases', () => {
  test('the desk list, the missing head key, moved desks and a broken invite', async () => {
    const [a, b, c, e] = await Promise.all([sealedDesk(0), sealedDesk(0), sealedDesk(0), sealedDesk(0)]);
    const heads = {
      [a.channel]: a.headEntry('Alpha'),
      [b.channel]: { ...b.headEntry('Beta'), movedTo: c.channel },
      [c.channel]: c.headEntry('Gamma'),
      [e.channel]: { ...e.headEntry('Echo'), movedTo: 'f'.repeat(32) },
    };
    const seed = { [HEADS]: heads };

    const start = await open('', { seed });
    assert.deepEqual(await start.page.$$eval(`#${ids.deskList} a`, (as) => as.map((x) => [x.textContent, x.getAttribute('href')])),
      [['Alpha', '#head=' + a.channel], ['Gamma', '#head=' + c.channel]]);
    // opening a listed desk whose board never went up posts it once caught up
    await start.page.getByRole('link', { name: 'Alpha' }).click();
    await start.page.locator(`#${ids.console}`).waitFor();
    assert.equal(await start.page.textContent(`#${ids.consoleDesk}`), 'Alpha');
    await until(start.page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.boardAt !== null && S.live.name === 'Alpha'; });
    assert.equal((await records(env.relay.url, a.channel)).records.length, 1);
    await start.context.close();

    const missing = await open('#head=' + '0'.repeat(32), { seed });
    await missing.page.locator(`#${ids.startView}`).waitFor();
    assert.equal(await missing.page.textContent(`#${ids.setupError}`), NO_HEAD_KEY);
    assert.equal(await shown(missing.page, '#katil-hata'), false);
    await missing.context.close();

    const moved = await open('#head=' + b.channel, { seed });
    await moved.page.waitForURL(new RegExp(`#head=${c.channel}$`));
    await moved.page.locator(`#${ids.console}`).waitFor();
    assert.equal(await moved.page.textContent(`#${ids.consoleDesk}`), 'Gamma');
    await moved.context.close();

    const stays = await open('#head=' + e.channel, { seed });
    await stays.page.locator(`#${ids.console}`).waitFor();
    assert.equal(await stays.page.textContent(`#${ids.consoleDesk}`), 'Echo');
    assert.ok(stays.page.url().endsWith('#head=' + e.channel));
    await stays.context.close();

    const broken = await open(`#join=${a.code.slice(0, -1)}.${a.head.publicKey}`);
    await broken.page.locator(`#${ids.startView}`).waitFor();
    assert.equal(await broken.page.textContent(`#${ids.joinError}`), BAD_INVITE);
    await broken.page.fill(`#${ids.joinLink}`, 'LMR1 nothing useful');
    await broken.page.getByRole('button', { name: 'Join', exact: true }).click();
    assert.equal(await broken.page.textContent(`#${ids.joinError}`), BAD_INVITE);
    await broken.context.close();
  });

  test('a relay that does not answer gets its sentence and nothing is stored; once it answers the desk starts', async () => {
    const { page, context } = await open();
    await env.relay.stop();
    try {
      await page.fill(`#${ids.setupName}`, 'Tokyo');
      await page.getByRole('button', { name: 'Start the desk' }).click();
      await page.locator(`#${ids.setupRelayError}:not([hidden])`).waitFor({ timeout: 20000 });
      assert.equal(await page.textContent(`#${ids.setupRelayError}`), relaySilent(env.relay.url));
      assert.ok(page.url().endsWith('/index.html'), 'stays on the start view');
      assert.equal(await stored(page, HEADS), null);
    } finally {
      await env.relay.start();
    }
    await page.getByRole('button', { name: 'Start the desk' }).click();
    await page.waitForURL(/#head=[0-9a-f]{32}$/);
    const channel = new URL(page.url()).hash.slice('#head='.length);
    await page.locator(`#${ids.console}`).waitFor();
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.boardAt !== null; });
    const got = await records(env.relay.url, channel);
    assert.equal(got.records.length, 1);
    await context.close();
  });

  test('head key backups: refused files change nothing; a good one opens its desk', async () => {
    const d = await sealedDesk(0);
    const kept = { [d.channel]: d.headEntry('Before', 5) };
    const { page, context } = await open('', { seed: { [HEADS]: kept } });
    const before = await page.evaluate((k) => localStorage.getItem(k), HEADS);
    const good = backupText({ name: 'London FX', code: d.code, publicKey: d.head.publicKey, privateJwk: d.head.privateJwk });
    const refused = [
      { name: 'big.json', buffer: Buffer.alloc(1024 * 1024 + 1, 0x20) },
      { name: 'notes.json', buffer: Buffer.from('{"kind": "tarvel-lumora-head"') },
      { name: 'other.json', buffer: Buffer.from(good.replace('tarvel-lumora-head', 'tarvel-lumora-heads')) },
    ];
    for (const f of refused) {
      await page.setInputFiles(`#${ids.openBackup}`, { ...f, mimeType: 'application/json' });
      await page.waitForFunction((m) => document.getElementById('kur-hata').textContent === m, BAD_BACKUP);
      assert.equal(await shown(page, '#kur-hata'), true);
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), HEADS), before, f.name);
      await page.evaluate(() => { document.getElementById('kur-hata').textContent = ''; });
    }
    await page.setInputFiles(`#${ids.openBackup}`, { name: 'key.json', mimeType: 'application/json', buffer: Buffer.from(good) });
    await page.waitForURL(new RegExp(`#head=${d.channel}$`));
    await page.locator(`#${ids.console}`).waitFor();
    assert.equal(await page.textContent(`#${ids.consoleDesk}`), 'London FX');
    const entry = (await stored(page, HEADS))[d.channel];
    assert.equal(entry.name, 'London FX');
    assert.ok(entry.created > 5);
    await context.close();
  });

  test('a store that refuses writes keeps what it held; a damaged one reads as empty', async () => {
    const d = await sealedDesk(0);
    const seed = { [HEADS]: { [d.channel]: d.headEntry('Kept') } };
    const full = await open('', {
      seed,
      before: (p) => p.addInitScript(() => {
        const put = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (k.startsWith('lumora.')) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
          return put.call(this, k, v);
        };
      }),
    });
    // the seed went in before the refusal started
    assert.deepEqual(Object.keys(await stored(full.page, HEADS)), [d.channel]);
    await full.page.fill(`#${ids.setupName}`, 'Another');
    await full.page.getByRole('button', { name: 'Start the desk' }).click();
    await full.page.waitForFunction((m) => document.getElementById('kur-hata').textContent === m, HEAD_NOT_STORED);
    assert.deepEqual(await full.page.$$eval(`#${ids.deskList} a`, (as) => as.map((x) => x.textContent)), ['Kept']);
    assert.deepEqual(Object.keys(await stored(full.page, HEADS)), [d.channel]);
    await full.context.close();

    const damaged = await open('', { seed: { [HEADS]: { raw: '{"' + d.channel + '": {' } } });
    await damaged.page.locator(`#${ids.startView}`).waitFor();
    assert.equal(await shown(damaged.page, '#masalarim'), false);
    assert.equal(await shown(damaged.page, '#kur-hata'), false);
    await damaged.context.close();

    // a damaged desk copy: the console opens and catches up from the relay alone
    const withLog = await open('#head=' + d.channel, { seed: { ...seed, [`lumora.log.${d.channel}`]: { raw: 'not json' } } });
    await until(withLog.page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.boardAt !== null && !S.booting; });
    assert.equal(await withLog.page.evaluate(async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return S.live.name; }), 'Kept');
    await withLog.context.close();
  });
});

describe('console frame', () => {
  test('copy link: the clipboard when it takes the link, "Copied" for 1.5 s; else the text stays selected', async () => {
    const d = await sealedDesk(0);
    const seed = { [HEADS]: { [d.channel]: d.headEntry('Copy desk') } };
    const link = `${new URL(env.relay.url).origin}/lab/desk-live#join=${d.invite}`;
    const granted = await open('#head=' + d.channel, {
      seed,
      before: async (p) => {
        await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.base });
        await p.clock.install();
      },
    });
    const g = granted.page;
    // from here the page's time moves only when the test moves it
    await g.clock.pauseAt((await g.evaluate(() => Date.now())) + 1000);
    await g.getByRole('button', { name: 'Invite traders' }).click();
    await g.getByRole('button', { name: 'Copy link' }).click();
    await g.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await g.evaluate(() => navigator.clipboard.readText()), link);
    await g.clock.runFor(1400);
    assert.equal(await g.textContent(`#${ids.copyInvite}`), 'Copied');
    await g.clock.runFor(200);
    assert.equal(await g.textContent(`#${ids.copyInvite}`), 'Copy link');
    await granted.context.close();

    const refused = await open('#head=' + d.channel, {
      seed,
      before: (p) => p.addInitScript(() => {
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
        document.execCommand = () => false;
      }),
    });
    const r = refused.page;
    await r.getByRole('button', { name: 'Invite traders' }).click();
    await r.evaluate(() => document.getElementById('davet-baglanti').setSelectionRange(0, 0));
    await r.getByRole('button', { name: 'Copy link' }).click();
    await r.waitForFunction(() => {
      const f = document.getElementById('davet-baglanti');
      return document.activeElement === f && f.selectionEnd === f.value.length && f.selectionStart === 0;
    });
    assert.equal(await r.textContent(`#${ids.copyInvite}`), 'Copy link', 'no "Copied" for a copy that did not happen');
    await refused.context.close();
  });

  test('saving: a cancel shows nothing, a failure shows "Not saved: " and the reason; lost sends stay until dismissed', async () => {
    const d = await sealedDesk(0);
    const { page, context } = await open('#head=' + d.channel, { seed: { [HEADS]: { [d.channel]: d.headEntry('Save desk') } } });
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && !S.booting; });
    await page.evaluate(() => { window.__fake.answers.save_file = { value: false }; });
    await page.getByRole('button', { name: 'Invite traders' }).click();
    await page.getByRole('button', { name: 'Download a backup of the head key' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'save_file'));
    assert.equal(await shown(page, '#gonder-hata'), false);
    await page.evaluate(() => { window.__fake.answers.save_file = { error: 'The file is too large to save.' }; });
    await page.getByRole('button', { name: 'Download a backup of the head key' }).click();
    await page.waitForFunction(() => document.getElementById('gonder-hata').textContent === 'Not saved: The file is too large to save.');
    assert.equal(await shown(page, '#gonder-hata'), true);

    await page.evaluate(async () => {
      const m = await import('/src/desk/live-ui.js');
      m.port.lost('Cut risk now to Ana was not sent: The relay did not answer.');
      m.port.lost('The signal board was not saved: The relay did not answer.');
      m.port.showError(null);
    });
    assert.equal(await shown(page, '#gonder-hata'), false);
    const lines = await page.$$eval(`#${ids.lostSends} p`, (ps) => ps.map((p) => p.textContent));
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^\d\d:\d\d:\d\d Cut risk now to Ana was not sent/);
    assert.match(lines[1], /^\d\d:\d\d:\d\d The signal board was not saved/);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await shown(page, '#gonder-kayip'), false);
    assert.equal(await page.$$eval(`#${ids.lostSends} p`, (ps) => ps.length), 0);
    await context.close();
  });
});
