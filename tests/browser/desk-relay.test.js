// Desks on their own relays, in Chromium against two real relays: A is the build's relay, B one
// the head names in the start card's "Relay" field. Every request the pages make is counted per
// relay, so a desk on B that reaches A in any way fails.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, openPage, servePages } from './support/desktop-page.js';
import { records, startRelay } from '../../relay/test/harness.js';
import { sealedDesk } from '../support/desk.js';
import { inviteOf } from '../../page/src/desk/kasa.js';
import {
  BAD_RELAY, LINK_NOT_SECURE, RELAY_BAD_PATH, RELAY_NOT_SECURE, RELAY_TOO_LONG, relaySilent,
} from '../../page/src/desk/desk-relay.js';
import { untilPage as until } from '../support/until.js';
import { HEADS } from '../../page/src/desk/store.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const VIEW = { width: 1180, height: 820 };
let server, relayA, relayB, browser;
before(async () => {
  server = await servePages({ relay: () => relayA?.url ?? '', connect: () => (relayB ? [origin(relayB)] : []) });
  relayA = await startRelay({ args: ['--origin', server.base] });
  relayB = await startRelay({ args: ['--origin', server.base] });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await relayA?.close();
  await relayB?.close();
  await server?.close();
});

const origin = (relay) => new URL(relay.url).origin;
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

/** A page with the stand-in shell answering the relay approval, and its requests per relay. */
async function open(fragment = '', { seed = {}, approval = 'known' } = {}) {
  const hits = { a: [], b: [] };
  const opened = await openPage(browser, `${server.base}/index.html${fragment}`, {
    viewport: VIEW,
    before: async (page) => {
      page.on('request', (r) => {
        const u = r.url();
        if (u.startsWith(origin(relayA))) hits.a.push(u);
        if (u.startsWith(origin(relayB))) hits.b.push(u);
      });
      await page.addInitScript(({ entries, approval }) => {
        window.__fake.answers.relay_allow = { value: approval };
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of entries) localStorage.setItem(k, v);
      }, { entries: Object.entries(seed).map(([k, v]) => [k, JSON.stringify(v)]), approval });
    },
  });
  return { ...opened, hits };
}


describe('a desk on its own relay', () => {
  test('a head starts a desk on relay B, a trader joins by its link; neither page ever reaches relay A', async () => {
    const head = await open();
    const h = head.page;
    const field = h.getByRole('textbox', { name: 'Relay', exact: true });
    assert.equal(await field.inputValue(), relayA.url, 'the first time, the build\'s relay');
    await h.fill(`#${ids.setupName}`, 'London FX');
    await field.fill(relayB.url);
    await h.getByRole('button', { name: 'Start the desk' }).click();
    await h.waitForURL(/#head=[0-9a-f]{32}$/);
    const channel = new URL(h.url()).hash.slice('#head='.length);
    await h.locator(`#${ids.console}`).waitFor();
    const entry = (await stored(h, HEADS))[channel];
    assert.equal(entry.relay, relayB.url);
    await until(h, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.link.state === 'live' && S.live.boardAt !== null; });
    assert.equal((await records(relayB.url, channel)).records.length, 1);
    assert.equal((await records(relayA.url, channel)).records.length, 0);

    await h.getByRole('button', { name: 'Invite traders' }).click();
    const link = await h.inputValue(`#${ids.inviteLink}`);
    assert.equal(link, `${origin(relayB)}/lab/desk-live#join=${inviteOf(entry.code, entry.publicKey)}`);

    const trader = await open();
    const t = trader.page;
    await t.fill(`#${ids.joinLink}`, link);
    await t.getByRole('button', { name: 'Join', exact: true }).click();
    await t.locator(`#${ids.nameView}`).waitFor();
    await t.fill(`#${ids.nameInput}`, 'Ana');
    await t.getByRole('button', { name: 'Join and turn on sound' }).click();
    await t.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    assert.equal((await stored(t, `lumora.member.${channel}`)).relay, relayB.url);
    await until(h, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.desk.people.length === 1; });
    await until(t, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.live.name === 'London FX'; });
    // the Halvik steps name the desk's relay too
    await t.locator(`#${ids.guardConnect} summary`).click();
    assert.equal(await t.textContent(`#${ids.guardSite}`), origin(relayB));

    // a new start card offers the relay of the last desk started here
    await h.evaluate(() => { location.hash = ''; });
    await h.locator(`#${ids.startView}`).waitFor();
    assert.equal(await field.inputValue(), relayB.url);

    assert.ok(head.hits.b.length > 0 && trader.hits.b.length > 0);
    assert.deepEqual([head.hits.a, trader.hits.a], [[], []], 'nothing reaches relay A');
    for (const p of [head, trader]) {
      assert.deepEqual(p.errors, []);
      assert.deepEqual(await p.page.evaluate(() => [window.__csp, window.__unhandled]), [[], []]);
    }
    await head.context.close();
    await trader.context.close();
  });

  test('a desk stored without a relay keeps the build\'s', async () => {
    const d = await sealedDesk(0);
    const { page, context, hits } = await open('#head=' + d.channel, { seed: { [HEADS]: { [d.channel]: d.headEntry('Old desk') } } });
    await page.locator(`#${ids.console}`).waitFor();
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && S.link.state === 'live'; });
    await page.getByRole('button', { name: 'Invite traders' }).click();
    assert.match(await page.inputValue(`#${ids.inviteLink}`), new RegExp(`^${origin(relayA)}/lab/desk-live#join=`));
    assert.ok(hits.a.length > 0);
    assert.deepEqual(hits.b, []);
    await context.close();
  });

  test('bad relay texts, a refused approval and a relay that does not answer get their sentence under the field and store nothing', async () => {
    const silent = 'http://127.0.0.1:9/api/desk';
    const cases = [
      { text: 'ftp://relay.example.com/api/desk', want: BAD_RELAY },
      { text: 'http://relay.example.com/api/desk', want: RELAY_NOT_SECURE },
      { text: 'https://relay.example.com/api/desk#join', want: RELAY_BAD_PATH },
      { text: 'r'.repeat(10000), want: RELAY_TOO_LONG },
      { text: silent, want: relaySilent(silent) },
      { text: relayB.url, approval: 'refused', want: `This app was not allowed to connect to 127.0.0.1:${relayB.port}.` },
    ];
    for (const c of cases) {
      const { page, context, hits } = await open('', { approval: c.approval ?? 'known' });
      await page.fill(`#${ids.setupName}`, 'Tokyo');
      await page.getByRole('textbox', { name: 'Relay', exact: true }).fill(c.text);
      await page.getByRole('button', { name: 'Start the desk' }).click();
      await page.locator(`#${ids.setupRelayError}:not([hidden])`).waitFor({ timeout: 30000 });
      assert.equal(await page.textContent(`#${ids.setupRelayError}`), c.want, c.text.slice(0, 40));
      assert.equal(await stored(page, HEADS), null, c.text.slice(0, 40));
      assert.deepEqual([hits.a, hits.b], [[], []], c.text.slice(0, 40));
      assert.equal(await page.isVisible(`#${ids.startView}`), true);
      await context.close();
    }
  });

  test('a link naming a relay that is not https is refused', async () => {
    const d = await sealedDesk(0);
    const { page, context, hits } = await open();
    await page.fill(`#${ids.joinLink}`, `http://relay.example.com/lab/desk-live#join=${d.invite}`);
    await page.getByRole('button', { name: 'Join', exact: true }).click();
    await page.locator(`#${ids.joinError}:not([hidden])`).waitFor();
    assert.equal(await page.textContent(`#${ids.joinError}`), LINK_NOT_SECURE);
    assert.equal(new URL(page.url()).hash, '');
    // typed into the address by hand, the join fragment is refused the same way
    await page.evaluate((f) => { location.hash = f; }, `join=${d.invite}&relay=${encodeURIComponent('http://relay.example.com/api/desk')}`);
    await page.locator(`#${ids.joinError}:not([hidden])`).waitFor();
    assert.equal(await page.textContent(`#${ids.joinError}`), LINK_NOT_SECURE);
    assert.deepEqual([hits.a, hits.b], [[], []]);
    await context.close();
  });
});
