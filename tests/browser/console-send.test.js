// The card "Send a signal" in Chromium against the real relay: keys and clicks, arming and
// repeating, the tiles of many traders, board editing, and sends that are lost on the way
// (a relay stopped mid-send, a record that never comes back, items the desk refused). Traders
// are real trader screens or made directly with the desk modules, their sealed joins posted to
// the relay.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  announced, liveOf, losses, lossesAre, openConsole, openTrader, relayDesk, traders,
} from './support/console-desk.js';
import { untilPage as until } from '../support/until.js';

import { fingerprint, openRecord, sealEvent } from '../../page/src/desk/kasa.js';
import { post } from '../../relay/test/harness.js';
import { PICK_FIRST, PICK_NUDGE } from '../../page/src/desk/ui/models/send-card.js';
import { useDeskRelay } from './support/desk-env.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

const head = (d, opts) => openConsole(env.browser, env.server.base, d, opts);
const checked = (page) => page.$$eval(`#${ids.board} [aria-checked="true"]`, (els) => els.map((e) => e.dataset.id));
const prompt = (page) => page.textContent(`#${ids.armed}`);
/** Items on the page's desk, as [id, signal, trader name] in desk order. */
async function itemsOf(page) {
  const live = await liveOf(page);
  const names = new Map(live.people.map((p) => [p.id, p.name]));
  return live.items.map((i) => [i.id, i.signal, names.get(i.person)]);
}
const itemCount = (page, n) => until(page, async (k) => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return S.live.desk.items.length === k;
}, n);
/** Head records on the relay: the traders' screens post marks of their own beside them. */
const sendsOn = async (d) => {
  let n = 0;
  for (const r of await d.records()) {
    const opened = await openRecord(d.keys, d.head.publicKey, r);
    if (opened?.head) n++;
  }
  return n;
};
/** Polls a condition in the test until it holds (15 s at most). */
async function settled(fn) {
  for (let i = 0; i < 300; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the condition did not hold');
}

describe('keys and clicks', () => {
  test('arming, sending by key and by tile, repeating, and keys that must do nothing', async () => {
    const d = await relayDesk(env.relay.url, 4);
    const { page: h, errors } = await head(d);
    const ann = await openTrader(env.browser, env.server.base, d, 0, 'Ann', 'London');
    await traders(h, 1);
    const bob = await openTrader(env.browser, env.server.base, d, 1, 'Bob', 'Paris');
    await traders(h, 2);
    await d.join(2, 'Cy', 'London');
    await traders(h, 3);
    await d.join(3, 'Dee', 'Tokyo');
    await traders(h, 4);
    const start = await sendsOn(d);

    // Enter before any send, and a trader key with nothing armed: nothing goes out
    await h.keyboard.press('Enter');
    await h.keyboard.press('q');
    assert.equal(await prompt(h), PICK_NUDGE);
    assert.equal(await h.getAttribute(`#${ids.board}`, 'class'), 'pano uyar');
    // the nudge starts again on every such press
    await h.evaluate(() => {
      window.__nudges = 0;
      document.getElementById('sinyaller').addEventListener('animationstart', () => { window.__nudges += 1; });
    });
    await h.keyboard.press('w');
    await until(h, () => window.__nudges === 1);

    // 2, then W, E and R: three sends with consecutive ids, and the signal stays armed
    await h.keyboard.press('2');
    assert.deepEqual(await checked(h), ['call']);
    assert.equal(await prompt(h), 'Call me: now pick who gets it.');
    assert.equal(await h.evaluate(() => {
      const b = document.getElementById('hedefler');
      return b.classList.contains('hazir') && b.style.getPropertyValue('--c');
    }), '#ffa630');
    for (const k of ['w', 'e', 'r']) await h.keyboard.press(k);
    await itemCount(h, 3);
    assert.deepEqual(await itemsOf(h), [['s1', 'call', 'Bob'], ['s2', 'call', 'Cy'], ['s3', 'call', 'Dee']]);
    const qs = (await liveOf(h)).items.map((i) => i.q);
    assert.equal(new Set(qs).size, 3, 'three separate send events');
    await announced(h, 'Call me sent to Dee.');
    assert.deepEqual(await checked(h), ['call']);
    // a real trader screen has the signal sent to it
    await until(bob.page, async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.desk.items.some((i) => i.id === 's1');
    });

    // the armed key keeps it armed; a click on the armed signal disarms, Escape too
    await h.keyboard.press('2');
    assert.deepEqual(await checked(h), ['call']);
    await h.click(`#${ids.board} [data-id="call"]`);
    assert.deepEqual(await checked(h), []);
    assert.equal(await prompt(h), PICK_FIRST);
    assert.equal(await h.evaluate(() => document.getElementById('hedefler').classList.contains('hazir')), false);
    await h.click(`#${ids.board} [data-id="go"]`);
    assert.deepEqual(await checked(h), ['go']);
    assert.equal(await h.evaluate(() => document.activeElement?.dataset.id), 'go', 'the clicked signal keeps focus');
    await h.keyboard.press('Escape');
    assert.deepEqual(await checked(h), []);

    // 1 and A to everyone; then 3 armed and Enter sends signal 1 to everyone again
    await h.evaluate(() => document.activeElement?.blur());
    await h.keyboard.press('1');
    await h.keyboard.press('A');
    await itemCount(h, 7);
    await h.keyboard.press('3');
    await h.keyboard.press('Enter');
    await itemCount(h, 11);
    assert.deepEqual((await itemsOf(h)).slice(3), [
      ['s4', 'risk', 'Ann'], ['s5', 'risk', 'Bob'], ['s6', 'risk', 'Cy'], ['s7', 'risk', 'Dee'],
      ['s8', 'risk', 'Ann'], ['s9', 'risk', 'Bob'], ['s10', 'risk', 'Cy'], ['s11', 'risk', 'Dee'],
    ]);
    await announced(h, 'Cut risk now sent to Ann, Bob, Cy, Dee.');
    assert.deepEqual(await checked(h), ['go']);

    // Enter on a button is that button's; keys inside input controls do nothing
    const sent = await sendsOn(d);
    await h.focus(`#${ids.openInvite}`);
    await h.keyboard.press('Enter');
    await h.locator(`#${ids.invite}`).waitFor();
    await h.focus(`#${ids.inviteLink}`);
    await h.keyboard.press('q');
    await h.keyboard.press('4');
    await h.focus(`#${ids.consoleSound}`);
    await h.keyboard.press('a');
    await h.keyboard.press('Escape');
    assert.deepEqual(await checked(h), ['go']);
    assert.equal(await sendsOn(d), sent);

    // a tile sends the armed signal, with the sent flash on that tile
    await h.click(`#${ids.people} [data-to="` + d.people[2].id + '"]');
    await itemCount(h, 12);
    assert.deepEqual((await itemsOf(h)).at(-1), ['s12', 'go', 'Cy']);
    await announced(h, 'Go on the pending ticket sent to Cy.');
    assert.equal(await sendsOn(d), start + 6);
    assert.deepEqual(await losses(h), []);
    // so does a group tile, with its location's traders
    await h.click(`#${ids.groups} [data-to="loc:London"]`);
    await itemCount(h, 14);
    assert.deepEqual((await itemsOf(h)).slice(-2), [['s13', 'go', 'Ann'], ['s14', 'go', 'Cy']]);

    await until(ann.page, async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.desk.items.filter((i) => i.person === S.member.id).length === 3;
    });
    assert.deepEqual(errors, []);
    for (const p of [h, ann.page, bob.page]) await p.context().close();
  });

  test('a held key sends once; an armed signal left alone counts down and disarms after 60 s', async () => {
    const d = await relayDesk(env.relay.url, 1);
    const { page: h, errors } = await head(d, { before: (p) => p.clock.install() });
    await d.join(0, 'Ann');
    await traders(h, 1);
    const start = await sendsOn(d);

    // Q held down: the keyboard repeats it, the console sends it once
    await h.keyboard.press('1');
    await h.keyboard.down('q');
    for (let i = 0; i < 5; i++) await h.keyboard.down('q');
    await h.keyboard.up('q');
    await itemCount(h, 1);
    await announced(h, 'Cut risk now sent to Ann.');
    await h.keyboard.down('Enter');
    for (let i = 0; i < 5; i++) await h.keyboard.down('Enter');
    await h.keyboard.up('Enter');
    await itemCount(h, 2);
    await settled(async () => (await sendsOn(d)) === start + 2);

    // left alone: the usual prompt for 50 s, then the countdown, then disarmed at 60 s
    await h.keyboard.press('1');
    assert.equal(await prompt(h), 'Cut risk now: now pick who gets it.');
    await h.clock.fastForward(49_000);
    assert.equal(await prompt(h), 'Cut risk now: now pick who gets it.');
    await h.clock.fastForward(2_000);
    assert.match(await prompt(h), /^Armed: Cut risk now\. Disarms in (9|8) s\.$/);
    // a key press (an auto-repeat would not) starts the minute again
    await h.keyboard.press('Shift');
    await h.clock.fastForward(500);
    assert.equal(await prompt(h), 'Cut risk now: now pick who gets it.');
    await h.clock.fastForward(55_000);
    assert.match(await prompt(h), /^Armed: Cut risk now\. Disarms in \d s\.$/);
    // so does a click on the console
    await h.click(`#${ids.sendTitle}`);
    await h.clock.fastForward(500);
    assert.equal(await prompt(h), 'Cut risk now: now pick who gets it.');
    await h.clock.fastForward(61_000);
    assert.equal(await prompt(h), PICK_FIRST);
    assert.deepEqual(await checked(h), []);
    assert.equal(await h.evaluate(() => document.getElementById('hedefler').classList.contains('hazir')), false);
    assert.equal(await sendsOn(d), start + 2, 'nothing more went out');
    assert.deepEqual(errors, []);
  });

  test('no traders: A does nothing, no group tiles, the empty note; the key check in the invite panel', async () => {
    const d = await relayDesk(env.relay.url, 0);
    const { page } = await head(d);
    const start = await sendsOn(d);
    assert.equal(await page.isVisible(`#${ids.nobody}`), true);
    assert.equal(await page.isVisible(`#${ids.groups}`), false);
    await page.keyboard.press('1');
    await page.keyboard.press('a');
    await page.keyboard.press('Enter');
    assert.equal(await prompt(page), 'Cut risk now: now pick who gets it.');
    assert.equal(await sendsOn(d), start);
    assert.deepEqual(await losses(page), []);
    // the Sound switch is the console's sound
    const sound = () => page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.consoleSound());
    assert.equal(await sound(), true);
    await page.click(`#${ids.consoleSound}`);
    assert.equal(await sound(), false);
    await page.click(`#${ids.consoleSound}`);
    assert.equal(await sound(), true);
    // the invite panel gives the head key's fingerprint to read out; opening it selects
    // nothing (a selection would put the desk code in the X primary selection), a focus on the
    // link does
    await page.click(`#${ids.openInvite}`);
    const selected = () => page.evaluate(() => {
      const f = document.getElementById('davet-baglanti');
      return f.value.slice(f.selectionStart, f.selectionEnd);
    });
    assert.equal(await selected(), '');
    await page.focus(`#${ids.inviteLink}`);
    assert.equal(await selected(), await page.inputValue(`#${ids.inviteLink}`));
    assert.equal(await page.textContent(`#${ids.inviteFingerprint}`),
      `Key check: ${await fingerprint(d.head.publicKey)}. Read it out to a trader who asks; their screen shows the same.`);
    assert.match(await page.textContent(`#${ids.inviteFingerprint}`), /^Key check: [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4}\. /);
    await page.context().close();
  });

  test('with reduced motion the nudge and the sent flash do not play, and leave nothing behind', async () => {
    const d = await relayDesk(env.relay.url, 1);
    const { page } = await head(d, { reducedMotion: 'reduce' });
    await d.join(0, 'Ann');
    await traders(page, 1);
    await page.keyboard.press('q');
    assert.equal(await prompt(page), PICK_NUDGE);
    assert.equal(await page.getAttribute(`#${ids.board}`, 'class'), 'pano');
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await announced(page, 'Cut risk now sent to Ann.');
    assert.equal(await page.locator('.gitti, [style*="--c"].hedef').count(), 0);
    await page.context().close();
  });

  test('thirty traders: ten with keys, the rest by click or group; eight locations with keys', async () => {
    const d = await relayDesk(env.relay.url, 30);
    const { page } = await head(d);
    const places = ['Amsterdam', 'Berlin', 'Chicago', 'Dubai', 'Frankfurt', 'Geneva', 'Hong Kong', 'London', 'Milan', 'Zurich'];
    for (let i = 0; i < 30; i++) await d.join(i, `Trader ${i + 1}`, places[i % 10]);
    await traders(page, 30);
    await until(page, () => document.querySelectorAll('#kisiler .hedef').length === 30);
    const tiles = await page.$$eval(`#${ids.people} .hedef`, (ts) => ts.map((t) => [t.querySelector('kbd').textContent, t.querySelector('b').textContent]));
    assert.deepEqual(tiles.slice(0, 11).map((t) => t[0]), [...'QWERTYUIOP', '·']);
    assert.deepEqual(tiles[10], ['·', 'Trader 11']);
    assert.ok(tiles.slice(10).every((t) => t[0] === '·'));
    const groups = await page.$$eval(`#${ids.groups} .hedef`, (ts) => ts.map((t) => [...t.children].map((c) => c.textContent)));
    assert.deepEqual(groups[0], ['A', 'Everyone', '30 traders']);
    assert.deepEqual(groups.slice(1).map((g) => g[0]), [...'SDFGHJKL', '·', '·']);
    assert.deepEqual(groups[8], ['L', 'London', '3 traders']);

    // the eleventh is reached by click; Hong Kong by its key
    await page.keyboard.press('5');
    await page.click(`#kisiler [data-to="${d.people[10].id}"]`);
    await itemCount(page, 1);
    await page.keyboard.press('k');
    await itemCount(page, 4);
    assert.deepEqual((await itemsOf(page)).map((i) => i[2]), ['Trader 11', 'Trader 7', 'Trader 17', 'Trader 27']);
    await page.context().close();
  });
});

describe('editing the board', () => {
  test('unchanged saves post nothing; an emptied meaning keeps edit mode; a change goes up and comes back', async () => {
    const d = await relayDesk(env.relay.url, 1);
    const { page } = await head(d);
    await d.join(0, 'Ann');
    await traders(page, 1);
    const start = await sendsOn(d);
    await page.keyboard.press('2');
    await page.click(`#${ids.editBoard}`);
    assert.equal(await page.textContent(`#${ids.editBoard}`), 'Save signals');
    assert.equal(await page.getAttribute(`#${ids.editBoard}`, 'aria-pressed'), 'true');
    assert.deepEqual(await checked(page), [], 'entering edit mode disarms');
    const field = page.getByRole('textbox', { name: 'Meaning of signal 2' });
    assert.equal(await field.inputValue(), 'Call me');
    assert.equal(await field.getAttribute('maxlength'), '40');
    // the keyboard does nothing in edit mode
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    assert.equal(await prompt(page), PICK_FIRST);

    await page.click(`#${ids.editBoard}`);
    assert.equal(await page.textContent(`#${ids.editBoard}`), 'Edit signals');
    assert.equal(await page.getAttribute(`#${ids.editBoard}`, 'aria-pressed'), 'false');
    assert.equal(await page.locator(`#${ids.board} button`).count(), 5);
    assert.equal(await sendsOn(d), start, 'an unchanged board posts nothing');

    await page.click(`#${ids.editBoard}`);
    await field.fill('');
    assert.equal(await page.textContent(`#${ids.boardError}`), 'Signal 2 needs a meaning.');
    assert.equal(await page.isVisible(`#${ids.boardError}`), true);
    await page.click(`#${ids.editBoard}`);
    assert.equal(await page.textContent(`#${ids.editBoard}`), 'Save signals');
    assert.equal(await page.isVisible(`#${ids.boardError}`), true);

    await field.fill('  Call me now ');
    assert.equal(await page.isVisible(`#${ids.boardError}`), false);
    await page.locator('.sinyal.duzen').nth(1).getByRole('checkbox').uncheck();
    // a record arriving while editing does not disturb the fields
    await d.join(0, 'Ann B');
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people[0].name === 'Ann B');
    assert.equal(await field.inputValue(), '  Call me now ');
    await page.click(`#${ids.editBoard}`);
    await until(page, () => document.querySelector('#sinyaller [data-id="call"] .sinyal-ad')?.textContent === 'Call me now');
    assert.equal(await page.locator(`#${ids.board} [data-id="call"] .sinyal-cal`).count(), 0);
    assert.equal(await page.textContent(`#${ids.editBoard}`), 'Edit signals');
    assert.equal(await sendsOn(d), start + 1, "the edited board, once");
    const board = (await liveOf(page)).board;
    assert.deepEqual(board.find((s) => s.id === 'call'), { id: 'call', key: '2', label: 'Call me now', colour: '#ffa630', sticky: false });
    await page.context().close();
  });
});

describe('lost sends', () => {
  test('items the desk refused: "did not reach" names exactly the recipients left out', async () => {
    const d = await relayDesk(env.relay.url, 3);
    const { page } = await head(d);
    await d.join(0, 'Ann', 'London');
    await d.join(1, 'Bob', 'London');
    await d.join(2, 'Cy', 'Paris');
    await traders(page, 3);
    // A head event that takes a number but counts for nothing on the desk, so the number
    // before the console's next one is free for another copy holding this desk's head key.
    await page.evaluate(async () => (await import('/src/desk/live-ui.js')).port.headSend({ t: 'note' }));
    const { headLast } = await page.evaluate(async () => ({ headLast: (await import('/src/desk/live-ui.js')).port.state.live.headLast }));
    // The console's post waits until that other copy has sent s2 to Cy.
    let release;
    const held = new Promise((r) => { release = r; });
    let reached;
    const inFlight = new Promise((r) => { reached = r; });
    await page.route((url) => url.href.startsWith(env.relay.url), async (route) => {
      if (route.request().method() === 'POST') {
        reached();
        await held;
      }
      await route.continue();
    });
    await page.keyboard.press('1');
    await page.keyboard.press('s');
    // Only once the console's send is sealed and posted: had the other copy's record come back
    // first, the console would have taken fresh ids and lost nothing.
    await inFlight;
    const other = await sealEvent(d.keys, {
      t: 'send', signal: 'go', items: [{ id: 's2', person: d.people[2].id }], ch: d.channel, hn: headLast + 1,
    }, d.head.privateJwk, null);
    assert.equal((await post(env.relay.url, d.channel, other)).status, 200);
    release();
    await lossesAre(page, ['Cut risk now did not reach Bob. Send it again.']);
    assert.deepEqual(await itemsOf(page), [['s2', 'go', 'Cy'], ['s1', 'risk', 'Ann']]);
    await page.unroute(() => true);

    // a later send that works does not hide it
    await page.keyboard.press('e');
    await announced(page, 'Cut risk now sent to Cy.');
    assert.deepEqual((await itemsOf(page)).at(-1), ['s3', 'risk', 'Cy']);
    assert.deepEqual(await losses(page), ['Cut risk now did not reach Bob. Send it again.']);
    await page.context().close();
  });

  test('a record that never comes back: "has not come back" after the wait and one read', async () => {
    const d = await relayDesk(env.relay.url, 1);
    const { page } = await head(d, {
      before: async (p) => {
        await p.clock.install();
        // The page's own fetch, with a switch that drops what the stream carries and fails
        // every read, as a connection that swallows the answers would.
        await p.addInitScript(() => {
          const real = window.fetch.bind(window);
          window.__swallow = false;
          window.fetch = async (url, init) => {
            const u = String(url);
            const streamed = u.includes('stream=1');
            if (window.__swallow && !streamed && (!init || !init.method || init.method === 'GET')) {
              throw new TypeError('Failed to fetch');
            }
            const res = await real(url, init);
            if (!streamed || !res.body) return res;
            const body = res.body.pipeThrough(new TransformStream({
              transform(chunk, out) { if (!window.__swallow) out.enqueue(chunk); },
            }));
            return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
          };
        });
      },
    });
    await d.join(0, 'Ann');
    await traders(page, 1);
    const start = await sendsOn(d);
    await page.evaluate(() => { window.__swallow = true; });
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await settled(async () => (await sendsOn(d)) === start + 1);
    assert.equal(await sendsOn(d), start + 1, 'the relay took it');
    assert.deepEqual(await losses(page), []);
    await page.clock.fastForward(7900);
    assert.deepEqual(await losses(page), [], 'still waiting');
    // the wait runs out, and the one read fails after its retries
    for (let i = 0; i < 20 && (await losses(page)).length === 0; i++) await page.clock.fastForward(500);
    await lossesAre(page, ['Cut risk now to Ann: the relay took it, but it has not come back to this screen. Check the log before sending it again.']);
    await page.context().close();
  });

  test('a relay stopped mid-send: "was not sent: The relay did not answer.", and a board that cannot go up is lost too', async () => {
    const d = await relayDesk(env.relay.url, 2);
    const { page } = await head(d, { before: (p) => p.clock.install() });
    await d.join(0, 'Ann');
    await d.join(1, 'Bob');
    await traders(page, 2);
    await env.relay.kill9();
    try {
      await page.keyboard.press('2');
      await page.keyboard.press('a');
      for (let i = 0; i < 10 && (await losses(page)).length === 0; i++) await page.clock.fastForward(1000);
      assert.deepEqual(await losses(page), ['Call me to Ann, Bob was not sent: The relay did not answer.']);
      // Enter tries the lost send again, with fresh ids
      await page.keyboard.press('Enter');
      for (let i = 0; i < 10 && (await losses(page)).length === 1; i++) await page.clock.fastForward(1000);
      assert.equal((await losses(page))[1], 'Call me to Ann, Bob was not sent: The relay did not answer.');

      await page.click(`#${ids.editBoard}`);
      await page.getByRole('textbox', { name: 'Meaning of signal 1' }).fill('Cut it');
      await page.click(`#${ids.editBoard}`);
      for (let i = 0; i < 10 && (await losses(page)).length === 2; i++) await page.clock.fastForward(1000);
      assert.equal((await losses(page))[2], 'The signal board was not saved: The relay did not answer.');
      await until(page, () => document.getElementById('pano-duzenle').textContent === 'Edit signals');
      assert.equal(await page.textContent(`#${ids.board} [data-id="risk"] .sinyal-ad`), 'Cut risk now');
    } finally {
      await env.relay.start();
    }
    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.deepEqual(await losses(page), []);
    // once the relay is back, the same keys send, and the ids went on past the lost ones
    await page.clock.fastForward(130000);
    await page.keyboard.press('Enter');
    await announced(page, 'Call me sent to Ann, Bob.');
    assert.deepEqual((await itemsOf(page)).map((i) => i[0]), ['s5', 's6']);
    await page.context().close();
  });
});
