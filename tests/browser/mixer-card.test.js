// The "Desk risk" card on the head console in Chromium, against the real relay: what the card
// shows before anything was sent, moving and moving back, the pads, the base inputs, following
// the desk, sending (and failing to), and the notices reaching the traders' own pages.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from './support/desktop-page.js';
import { records } from '../../relay/test/harness.js';
import { RELAY_NOT_SET_UP } from '../../page/src/desk/relay.js';
import { clockText } from '../../page/src/desk/util.js';
import {
  VIEW, deskOf, drag, footer, joinedDesk, openConsole, settled, strips, typeBase,
} from './support/mixer-desk.js';
import { untilPage as until } from '../support/until.js';
import { useDeskRelay } from './support/desk-env.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

/** A console on a desk of `n` traders, caught up. */
async function consoleOn(n) {
  const d = await joinedDesk(env.relay.url, n);
  const opened = await openConsole(env.browser, env.server, d);
  await settled(opened.page, n);
  return { d, ...opened };
}

/** Waits until the console's desk has taken a policy sent after `since` (its policyAt). */
const policyBack = (page, since) => until(page, async (at) => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return S.live.policyAt !== null && S.live.policyAt !== at;
}, since);

const announced = (page) => page.textContent(`#${ids.announcer}`);

/** A trader's own page on the desk, with its member record stored. */
async function traderPage(d, i) {
  const p = d.people[i];
  const member = { id: p.id, name: p.name, location: p.location, sign: p.sign, box: p.box };
  const opened = await openPage(env.browser, `${env.server.base}/index.html#join=${d.invite}`, {
    viewport: VIEW,
    before: (page) => page.addInitScript(([k, v]) => {
      if (!sessionStorage.getItem('seeded')) localStorage.setItem(k, v);
      sessionStorage.setItem('seeded', '1');
    }, [`lumora.member.${d.channel}`, JSON.stringify(member)]),
  });
  await opened.page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
  return opened;
}

/** The limits notices a trader's page holds for that trader. */
const noticesOn = (page) => page.evaluate(async () => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return S.live.desk.items.filter((i) => i.signal === 'limits' && i.person === S.member.id).map((i) => i.note);
});

const pressed = (page) => page.$$eval(`#${ids.pads} [data-ped]`, (els) => els.filter((e) => e.getAttribute('aria-pressed') === 'true').map((e) => e.dataset.ped));

describe('before anything was sent, and moving back', () => {
  test('everyone at 100, nothing to send; moving back leaves nothing dirty except a new entry at 100', async () => {
    const { d, page, context, errors } = await consoleOn(3);
    const [ana, ben] = d.people.map((p) => p.id);
    assert.deepEqual((await strips(page)).map((s) => s.slice(0, 6)), [
      ['Ana', 100, '100%', 'No lot cap', false, false],
      ['Ben', 100, '100%', 'No lot cap', false, false],
      ['Cem', 100, '100%', 'No lot cap', false, false],
      ['Master', 100, '100%', 'Normal', false, false],
    ]);
    assert.deepEqual(await footer(page), ['No limits sent yet.', 'Send limits', false, false]);
    assert.deepEqual(await pressed(page), ['normal']);
    assert.deepEqual(await page.$eval(`#${ids.strips} input`, (e) => [e.getAttribute('aria-label'), e.getAttribute('aria-valuetext')]),
      ['Ana risk', '100 percent']);

    // the master and back: nothing to send
    await drag(page, 'master', 60);
    assert.deepEqual(await footer(page), ['Changes waiting to be sent.', 'Send limits', true, true]);
    assert.deepEqual((await strips(page))[3].slice(0, 6), ['Master', 60, '60%', 'Reduced', true, false]);
    assert.deepEqual(await pressed(page), []);
    await drag(page, 'master', 100);
    assert.deepEqual(await footer(page), ['No limits sent yet.', 'Send limits', false, false]);

    // a trader without an entry, moved and back, now has an entry at 100: that is a change
    await drag(page, ben, 50);
    await drag(page, ben, 100);
    assert.deepEqual(await footer(page), ['Changes waiting to be sent.', 'Send limits', true, true]);
    await page.click(`#${ids.sendRisk}`);
    await policyBack(page, null);
    const got = await deskOf(page);
    assert.deepEqual(got.policy.risk, { [ben]: 100 });
    assert.deepEqual(got.notices, []);
    assert.equal(await announced(page), 'Limits sent.');
    await until(page, () => document.getElementById('risk-durum').textContent.startsWith('Limits sent at'));
    assert.deepEqual(await footer(page), [`Limits sent at ${clockText(got.policyAt)}.`, 'Send limits', false, false]);

    // a trader who has an entry, moved and back: nothing dirty
    await drag(page, ben, 30);
    await drag(page, ben, 100);
    await drag(page, ana, 100);
    assert.deepEqual((await footer(page)).slice(0, 1), ['Changes waiting to be sent.'],
      'Ana had no entry: her new one at 100 is a change');
    await page.click(`#${ids.riskUndo}`);
    assert.deepEqual((await footer(page)).slice(2), [false, false]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('pads and base inputs', () => {
  test('Half risk with a base max lot of 2: each strip 1 lots, every trader counted, notices on the traders\' pages', async () => {
    const { d, page, context, errors } = await consoleOn(3);
    const traders = [await traderPage(d, 0), await traderPage(d, 2)];
    await typeBase(page, 'maxLot', '2');
    assert.deepEqual((await strips(page)).map((s) => s[3]), ['2 lots', '2 lots', '2 lots', 'Normal']);
    await page.click(`#${ids.pads} [data-ped="half"]`);
    assert.deepEqual(await pressed(page), ['half']);
    assert.deepEqual((await strips(page)).map((s) => s.slice(0, 6)), [
      ['Ana', 100, '100%', '1 lots', true, false],
      ['Ben', 100, '100%', '1 lots', true, false],
      ['Cem', 100, '100%', '1 lots', true, false],
      ['Master', 50, '50%', 'Reduced', true, false],
    ]);
    assert.deepEqual(await footer(page), ['3 traders will get new limits.', 'Send limits to 3 traders', true, true]);
    // the max lot input kept what was typed through the pad's rebuild
    assert.equal(await page.inputValue(`#${ids.base} [data-alan="maxLot"]`), '2');

    await page.click(`#${ids.sendRisk}`);
    await policyBack(page, null);
    const got = await deskOf(page);
    assert.equal(got.policy.master, 50);
    assert.equal(got.policy.base.maxLot, 2);
    assert.deepEqual(got.notices.map((n) => [n.person, n.note]), d.people.map((p) => [p.id, 'Max lot off → 1 lot']));
    assert.equal(await announced(page), 'New limits sent to 3 traders.');
    await until(page, () => document.getElementById('risk-gonder').disabled);
    assert.deepEqual((await strips(page)).map((s) => s.slice(3, 6)), [
      ['1 lots', false, false], ['1 lots', false, false], ['1 lots', false, false], ['Reduced', false, false],
    ]);
    for (const t of traders) {
      await until(t.page, async () => {
        const S = (await import('/src/desk/live-ui.js')).port.state;
        return S.live.desk.items.some((i) => i.signal === 'limits' && i.person === S.member.id);
      });
      assert.deepEqual(await noticesOn(t.page), ['Max lot off → 1 lot']);
      assert.deepEqual(t.errors, []);
      await t.context.close();
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('No new trades posts at once, one notice per trader who was still trading', async () => {
    const { d, page, context } = await consoleOn(3);
    const [ana, ben, cem] = d.people.map((p) => p.id);
    await typeBase(page, 'dailyLossPct', '2');
    await drag(page, ben, 0);
    await page.click(`#${ids.sendRisk}`);
    await policyBack(page, null);
    const first = await deskOf(page);
    assert.deepEqual(first.notices.map((n) => [n.person, n.note]), [
      [ana, 'Daily loss limit off → 2%'], [ben, 'No new trades'], [cem, 'Daily loss limit off → 2%'],
    ]);
    await until(page, () => document.getElementById('risk-gonder').disabled);

    const traderPageOfCem = await traderPage(d, 2);
    await page.click(`#${ids.pads} [data-ped="freeze"]`);
    await policyBack(page, first.policyAt);
    const got = await deskOf(page);
    assert.equal(got.policy.master, 0);
    const fresh = got.notices.filter((n) => !first.notices.some((f) => f.id === n.id));
    assert.deepEqual(fresh.map((n) => [n.person, n.note]), [[ana, 'No new trades'], [cem, 'No new trades']]);
    await until(page, () => document.getElementById('risk-gonder').disabled);
    assert.deepEqual((await strips(page)).map((s) => [s[3], s[5]]), [
      ['No new trades', true], ['No new trades', true], ['No new trades', true], ['No new trades', true],
    ]);
    assert.deepEqual(await pressed(page), ['freeze']);
    assert.equal(await announced(page), 'New limits sent to 2 traders.');
    await until(traderPageOfCem.page, async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.policy.master === 0;
    });
    assert.deepEqual(await noticesOn(traderPageOfCem.page), ['Daily loss limit off → 2%', 'No new trades']);
    await traderPageOfCem.context.close();
    await context.close();
  });

  test('an emptied or out-of-range max lot reads "No lot cap" and goes out off', async () => {
    const { d, page, context } = await consoleOn(2);
    await typeBase(page, 'maxLot', '1.5');
    await drag(page, d.people[0].id, 50);
    assert.deepEqual((await strips(page)).map((s) => s[3]), ['0.75 lots', '1.5 lots', 'Normal']);
    for (const text of ['2000', '', '0.001']) {
      await typeBase(page, 'maxLot', text);
      assert.deepEqual((await strips(page)).map((s) => s[3]), ['No lot cap', 'No lot cap', 'Normal'], `max lot "${text}"`);
    }
    await typeBase(page, 'maxLot', '2000');
    // a fader at 50 with no lot cap changes nobody's limits, so nothing is counted
    assert.deepEqual(await footer(page), ['Changes waiting to be sent.', 'Send limits', true, true]);
    await page.click(`#${ids.sendRisk}`);
    await policyBack(page, null);
    const got = await deskOf(page);
    assert.equal(got.policy.base.maxLot, null);
    assert.deepEqual(got.notices, []);
    // the card follows the desk again; the typed text stays, as it means what the desk has (off)
    await until(page, () => document.getElementById('risk-gonder').disabled);
    assert.equal(await page.inputValue(`#${ids.base} [data-alan="maxLot"]`), '2000');
    await context.close();
  });
});

describe('following the desk', () => {
  test('untouched faders follow arriving limits; while editing they stay; undo shows the latest', async () => {
    const { d, page, context } = await consoleOn(2);
    const [ana, ben] = d.people.map((p) => p.id);
    await d.headPost({ t: 'policy', policy: { base: { maxLot: 4 }, risk: { [ana]: 50 }, master: 100 }, items: [] });
    await until(page, () => document.querySelector('#kanallar [data-strip] .kanal-lot').textContent === '2 lots');
    assert.deepEqual((await strips(page)).map((s) => s.slice(1, 4)), [[50, '50%', '2 lots'], [100, '100%', '4 lots'], [100, '100%', 'Normal']]);
    assert.equal(await page.inputValue(`#${ids.base} [data-alan="maxLot"]`), '4');

    await drag(page, ben, 40);
    const before = await deskOf(page);
    await d.headPost({ t: 'policy', policy: { base: { maxLot: 1 }, risk: { [ana]: 20 }, master: 25 }, items: [] });
    await policyBack(page, before.policyAt);
    assert.deepEqual((await strips(page)).map((s) => s.slice(1, 3)), [[50, '50%'], [40, '40%'], [100, '100%']]);
    assert.equal(await page.inputValue(`#${ids.base} [data-alan="maxLot"]`), '4');

    await page.click(`#${ids.riskUndo}`);
    assert.deepEqual((await strips(page)).map((s) => s.slice(1, 4)), [[20, '20%', '0.05 lots'], [100, '100%', '0.25 lots'], [25, '25%', 'Defensive']]);
    assert.equal(await page.inputValue(`#${ids.base} [data-alan="maxLot"]`), '1');
    assert.deepEqual(await pressed(page), ['defensive']);
    await context.close();
  });
});

describe('a failed send', () => {
  test('keeps the faders and the buttons, says why, and the next send goes', async () => {
    const { d, page, context } = await consoleOn(2);
    await typeBase(page, 'maxLot', '1');
    await drag(page, d.people[1].id, 50);
    const refuse = (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 503, body: '' }) : route.continue());
    await page.route(`${env.relay.url}**`, refuse);
    await page.click(`#${ids.sendRisk}`);
    await page.locator(`#${ids.riskError}`).waitFor();
    assert.equal(await page.textContent(`#${ids.riskError}`), `Not sent: ${RELAY_NOT_SET_UP}`);
    assert.deepEqual((await strips(page)).map((s) => s.slice(1, 4)), [[100, '100%', '1 lots'], [50, '50%', '0.5 lots'], [100, '100%', 'Normal']]);
    assert.deepEqual(await footer(page), ['2 traders will get new limits.', 'Send limits to 2 traders', true, true]);
    assert.equal((await records(env.relay.url, d.channel)).records.length, 3, 'two joins and the board only');

    await page.unroute(`${env.relay.url}**`, refuse);
    await page.click(`#${ids.sendRisk}`);
    await policyBack(page, null);
    assert.equal(await page.locator(`#${ids.riskError}`).isVisible(), false);
    assert.deepEqual((await deskOf(page)).notices.map((n) => n.note), ['Max lot off → 1 lot', 'Max lot off → 0.5 lots']);
    await context.close();
  });
});
