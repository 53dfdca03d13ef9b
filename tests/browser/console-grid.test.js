// The answers grid on a busy desk in Chromium against the real relay: thirty and then fifty
// traders with long names and places, in every kind of state, beside the send card at the
// window sizes heads use. From 1180 px every column shows without scrolling sideways; at
// 1024 px it may scroll, with the trader and the status held together at the left. No column
// lies over another, every status is in view and a click on any Remove hits it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { held, liveOf, openConsole, relayDesk, traders } from './support/console-desk.js';
import { useDeskRelay } from './support/desk-env.js';
import { consoleLayout } from '../support/console-layout.js';
import { untilPage as until } from '../support/until.js';
import { joinOf } from '../support/events.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

const FIRST = ['Alexandra', 'Maximilian', 'Konstantin', 'Guinevere', 'Bartholomew', 'Anastasia',
  'Christopher', 'Evangeline', 'Sebastian', 'Marguerite'];
const LAST = ['Konstantinidou', 'Oberhauser-Lind', 'Vasquez de la Cruz', 'Abernathy-Smythe',
  'Van der Westhuizen', 'Mwangi-Otieno'];
const PLACES = ['Frankfurt am Main', 'Hong Kong', 'Rio de Janeiro', 'Johannesburg', 'Singapore',
  'New York City', 'Buenos Aires'];
// 30 distinct names: (i mod 10, i mod 6) differ for every i below 30
const nameOf = (i) => `${FIRST[i % FIRST.length]} ${LAST[i % LAST.length]}`;
const N = 30;

/** Tells the relay that a trader's screen is there. */
const present = (d, member) => fetch(`${env.relay.url}?d=${d.channel}&m=${member}&online=1`);

/** How the console lies in the window (see console-layout.js). */
const layout = (page) => page.evaluate(consoleLayout);

describe('the answers grid on a busy desk', () => {
  test('stands beside the send card from 1024 px, shows every column from 1180 px, and keeps each status in view and each Remove clickable with 30 and 50 traders', async (t) => {
    const d = await relayDesk(env.relay.url, 50);
    const { page, errors } = await openConsole(env.browser, env.server.base, d, {
      viewport: { width: 1180, height: 820 },
      before: (p) => p.clock.install(),
    });
    // one trader joins with an older page, unsigned: "Unverified"
    for (let i = 0; i < N; i++) {
      if (i === 6) await d.post(joinOf(d.people[i], nameOf(i), PLACES[i % PLACES.length], { key: false }), null);
      else await d.join(i, nameOf(i), PLACES[i % PLACES.length]);
    }
    await traders(page, N);

    // limits for everyone, one trader stopped, one at half
    await page.evaluate(async ([stopped, half]) => (await import('/src/desk/live-ui.js')).port.headSend({
      t: 'policy', policy: { base: { maxLot: 25 }, risk: { [stopped]: 0, [half]: 50 }, master: 100 }, items: [],
    }), [d.people[4].id, d.people[7].id]);
    // an urgent signal left unseen (the red row), then signals not seen yet, seen, and done
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await page.keyboard.press('3');
    for (const key of ['e', 'r', 't']) await page.keyboard.press(key);
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.length === 4);
    await d.mark(3, 's3', 'seen');
    await d.mark(4, 's4', 'seen');
    await d.mark(4, 's4', 'done');
    // a Halvik hit today, and ten screens online
    await d.post({ t: 'guard', by: d.people[5].id, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }, 5);
    for (let i = 0; i < 10; i++) await present(d, d.people[i].id);
    await until(page, async (id) => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.hits.length === 1 && S.live.policyAt !== null &&
        S.live.desk.items.find((it) => it.id === 's4')?.times.done != null;
    });
    await page.clock.fastForward(15000);
    await until(page, async (id) => !!(await import('/src/desk/live-ui.js')).port.state.onlineMap[id], d.people[9].id);
    const sent = (await liveOf(page)).items.find((it) => it.id === 's1').times.sent;
    await held(page, sent + 20000);

    // in join order, the rows as the model gives them
    await page.selectOption(`#${ids.answersOrder}`, 'join');
    const statuses = await page.$$eval(`#${ids.answers} tbody tr`, (rows) => rows.map((r) => [r.className, r.cells[10].textContent]));
    assert.equal(statuses.length, N);
    assert.deepEqual(statuses.slice(0, 5), [
      ['kotu', 'Not answering'], ['', 'Clear'], ['', 'Not seen yet'], ['', 'Working on it'], ['', 'Clear'],
    ]);
    const cells = await page.$$eval(`#${ids.answers} tbody tr`, (rows) => rows.map((r) => [...r.cells].map((c, i) => (i === 0 ? c.querySelector('.ad-metin') : c).textContent)));
    assert.deepEqual([cells[4][4], cells[7][4], cells[0][4]], ['No new trades', '12.5 lots', '25 lots']);
    assert.deepEqual([cells[5][5], cells[6][1], cells[0][3]], ['1 hit today', 'Unverified', 'Online']);

    for (const n of [N, 50]) {
      if (n > N) {
        for (let i = N; i < n; i++) await d.join(i, nameOf(i), PLACES[i % PLACES.length]);
        await traders(page, n);
        await held(page, sent + 20000);
      }
      for (const [width, height] of [[1024, 768], [1180, 820], [1366, 768], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await held(page, sent + 20000);
        const got = await layout(page);
        const at = `${n} traders at ${width}x${height} (steps "${got.fit}")`;
        t.diagnostic(`${at}: ${got.columns} columns shown`);
        assert.equal(got.rows, n, at);
        assert.ok(got.sideBySide, `${at}: the send card and the grid stand side by side`);
        assert.ok(got.pageOverflow <= 0, `${at}: the page scrolls sideways by ${got.pageOverflow} px`);
        if (width >= 1180) {
          assert.ok(got.overflow <= 0, `${at}: the grid scrolls sideways by ${got.overflow} px`);
          assert.ok(!/solda/.test(got.fit), `${at}: the status stays in its own column`);
        }
        assert.deepEqual(got.overlap, [], `${at}: rows with a column over another`);
        assert.deepEqual(got.status, [], `${at}: rows whose status is out of view or covered`);
        assert.deepEqual(got.remove, [], `${at}: rows whose Remove a click would miss`);
        assert.deepEqual(got.trader, [], `${at}: rows whose trader or status leave when scrolled`);
        assert.deepEqual(got.untitled, [], `${at}: names without their whole text as title`);
        if (width === 1920) assert.equal(got.fit, '', `${at}: a wide window shows the grid whole`);
        if (width === 1024) assert.ok(got.cut > 0, `${at}: long names are cut rather than widening the grid`);
      }
    }

    // with less room than every step gives, the grid scrolls sideways: the status folds into
    // the trader's cell, which holds at the left over the rest; no column lies over another at
    // rest, and every Remove, scrolled to, takes a click clear of the scrollbar
    await page.setViewportSize({ width: 1180, height: 820 });
    await page.$eval('.kart.yanitlar', (c) => { c.style.maxWidth = '460px'; });
    await until(page, () => /solda/.test(document.getElementById('yanit').dataset.fit));
    const narrow = await layout(page);
    assert.equal(narrow.fit, 'kisa katli ortsuz solda');
    assert.ok(narrow.overflow > 0, 'the grid scrolls sideways');
    assert.ok(narrow.pageOverflow <= 0, 'the page does not');
    assert.deepEqual([narrow.overlap, narrow.status, narrow.remove, narrow.trader], [[], [], [], []]);
    await page.$eval('.kart.yanitlar', (c) => { c.style.maxWidth = ''; });
    await until(page, () => !/solda/.test(document.getElementById('yanit').dataset.fit));

    // every Remove is a button reached by the keyboard
    const removeFocus = await page.evaluate(() => {
      const b = document.querySelector('#yanit tbody tr:last-child button[data-id]');
      b.focus();
      return document.activeElement === b;
    });
    assert.ok(removeFocus);

    assert.deepEqual(errors, []);
    await page.context().close();
  });
  test('orders the rows by need, kept per desk; a row that turns red out of view gets a line whose Show brings it into view', async () => {
    const n = 50;
    const d = await relayDesk(env.relay.url, n);
    const { page, errors } = await openConsole(env.browser, env.server.base, d, {
      viewport: { width: 1180, height: 820 },
      before: (p) => p.clock.install(),
    });
    for (let i = 0; i < n; i++) await d.join(i, nameOf(i), PLACES[i % PLACES.length]);
    await traders(page, n);
    const order = () => page.$$eval(`#${ids.answers} tbody tr`, (rows) => rows.map((r) => r.querySelector('.ad-metin').textContent));
    assert.equal(await page.inputValue(`#${ids.answersOrder}`), 'attention');
    assert.deepEqual(await page.$$eval(`#${ids.answersOrder} option`, (os) => os.map((o) => o.textContent)), ['Needs attention first', 'Join order']);

    // join order, kept across a reload
    await page.selectOption(`#${ids.answersOrder}`, 'join');
    await page.reload();
    await page.locator(`#${ids.console}`).waitFor();
    await traders(page, n);
    assert.equal(await page.inputValue(`#${ids.answersOrder}`), 'join');
    await until(page, () => document.querySelectorAll('#yanit tbody tr').length === 50);

    // an urgent signal to the last trader to join, whose row is far below the fold
    const last = d.people[n - 1].id;
    await page.evaluate(async (id) => (await import('/src/desk/live-ui.js')).port.headSend({
      t: 'send', signal: 'risk', items: [{ id: 's1', person: id }],
    }), last);
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.length === 1);
    const sent = (await liveOf(page)).items[0].times.sent;
    await page.evaluate(() => window.scrollTo(0, 0));
    await held(page, sent + 19900);
    assert.equal(await page.isVisible(`#${ids.answersRed}`), false);
    await held(page, sent + 20000);
    const name = (await order())[n - 1];
    assert.equal(await page.textContent(`#${ids.answersRed}`), `${name} has not answered Cut risk now. Show`);
    const rowInView = () => page.$eval(`#yanit button[data-id="${last}"]`, (b) => {
      const r = b.closest('tr').getBoundingClientRect();
      return r.top >= document.querySelector('header').getBoundingClientRect().bottom && r.bottom <= innerHeight;
    });
    assert.equal(await rowInView(), false);
    await page.click(`#${ids.answersRed} button`);
    assert.equal(await rowInView(), true);
    await held(page, sent + 20250);
    assert.equal(await page.isVisible(`#${ids.answersRed}`), false);

    // needs attention first: the red row leads the grid
    await page.selectOption(`#${ids.answersOrder}`, 'attention');
    assert.deepEqual((await order()).slice(0, 2), [name, nameOf(0)]);
    assert.equal(await page.$eval(`#${ids.answers} tbody tr`, (r) => r.className), 'kotu');

    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
