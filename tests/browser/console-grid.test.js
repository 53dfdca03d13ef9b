// The answers grid on a busy desk in Chromium against the real relay: thirty traders with long
// names and places, in every kind of state, fit beside the send card on a wide window and under
// it on a 1024 px one without scrolling sideways, each row's status and Remove button in view;
// where the grid has less room than that, it scrolls with the trader's name held at the left
// and the status at the right.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { held, liveOf, openConsole, relayDesk, traders, until } from './support/console-desk.js';
import { useDeskRelay } from './support/desk-env.js';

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

/** How the grid lies in the window, read in the page. */
const layout = (page) => page.evaluate(() => {
  const table = /** @type {HTMLTableElement} */ (document.getElementById('yanit'));
  const box = /** @type {HTMLElement} */ (table.parentElement);
  const vw = document.documentElement.clientWidth;
  const rows = [...table.tBodies[0].rows];
  const inWindow = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.right <= vw;
  };
  const lines = (th) => {
    const cs = getComputedStyle(th);
    return (th.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)) / parseFloat(cs.lineHeight);
  };
  return {
    rows: rows.length,
    overflow: box.scrollWidth - box.clientWidth,
    pageOverflow: document.documentElement.scrollWidth - vw,
    statusOut: rows.filter((r) => !inWindow(r.cells[10])).map((r) => r.cells[0].textContent),
    removeOut: rows.filter((r) => !inWindow(r.cells[11].querySelector('button'))).map((r) => r.cells[0].textContent),
    headingLines: Math.max(...[...table.tHead.rows[0].cells].map(lines)),
    untitled: rows.flatMap((r) => [r.cells[0], r.cells[2]]).filter((c) => c.title !== c.textContent).map((c) => c.textContent),
    cut: rows.filter((r) => {
      const span = r.cells[0].firstElementChild;
      return !!span && span.scrollWidth > span.clientWidth;
    }).length,
  };
});

/**
 * Which rows in view have this cell covered by something else at its middle, or lying outside
 * the grid's box. Rows under the page header or below the window are left out.
 */
const hidden = (page, col) => page.evaluate((c) => {
  const table = /** @type {HTMLTableElement} */ (document.getElementById('yanit'));
  const box = /** @type {HTMLElement} */ (table.parentElement).getBoundingClientRect();
  const top = document.querySelector('header').getBoundingClientRect().bottom;
  const out = [];
  let looked = 0;
  for (const r of table.tBodies[0].rows) {
    const cell = r.cells[c].getBoundingClientRect();
    const y = (cell.top + cell.bottom) / 2;
    if (y < top + 4 || y > innerHeight - 4) continue;
    looked += 1;
    const x = (cell.left + cell.right) / 2;
    const at = document.elementFromPoint(x, y);
    const inside = cell.left >= box.left - 0.5 && cell.right <= box.right + 0.5;
    if (!inside || !at || !r.cells[c].contains(at)) out.push(r.cells[0].textContent);
  }
  return { looked, out };
}, col);

describe('the answers grid on a busy desk', () => {
  test('fits a wide window beside the send card and a 1024 px one under it; with less room it scrolls with the trader and the status held in view', async () => {
    const d = await relayDesk(env.relay.url, N);
    const { page, errors } = await openConsole(env.browser, env.server.base, d, {
      viewport: { width: 1180, height: 820 },
      before: (p) => p.clock.install(),
    });
    // one trader joins with an older page, unsigned: "Unverified"
    for (let i = 0; i < N; i++) {
      if (i === 6) await d.post({ t: 'join', id: d.people[i].id, name: nameOf(i), location: PLACES[i % PLACES.length] }, null);
      else await d.join(i, nameOf(i), PLACES[i % PLACES.length]);
    }
    await traders(page, N);

    // limits for everyone, one trader stopped, one at half
    await page.evaluate(async ([stopped, half]) => (await import('/src/desk/live-ui.js')).headSend({
      t: 'policy', policy: { base: { maxLot: 25 }, risk: { [stopped]: 0, [half]: 50 }, master: 100 }, items: [],
    }), [d.people[4].id, d.people[7].id]);
    // an urgent signal left unseen (the red row), then signals not seen yet, seen, and done
    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await page.keyboard.press('3');
    for (const key of ['e', 'r', 't']) await page.keyboard.press(key);
    await until(page, async () => (await import('/src/desk/live-ui.js')).S.live.desk.items.length === 4);
    await d.mark(3, 's3', 'seen');
    await d.mark(4, 's4', 'seen');
    await d.mark(4, 's4', 'done');
    // a Halvik hit today, and ten screens online
    await d.post({ t: 'guard', by: d.people[5].id, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' }, 5);
    for (let i = 0; i < 10; i++) await present(d, d.people[i].id);
    await until(page, async (id) => {
      const { S } = await import('/src/desk/live-ui.js');
      return S.live.hits.length === 1 && S.live.policyAt !== null &&
        S.live.desk.items.find((it) => it.id === 's4')?.times.done != null;
    });
    await page.clock.fastForward(15000);
    await until(page, async (id) => !!(await import('/src/desk/live-ui.js')).S.onlineMap[id], d.people[9].id);
    const sent = (await liveOf(page)).items.find((it) => it.id === 's1').times.sent;
    await held(page, sent + 20000);

    const statuses = await page.$$eval('#yanit tbody tr', (rows) => rows.map((r) => [r.className, r.cells[10].textContent]));
    assert.equal(statuses.length, N);
    assert.deepEqual(statuses.slice(0, 5), [
      ['kotu', 'Not answering'], ['', 'Clear'], ['', 'Not seen yet'], ['', 'Working on it'], ['', 'Clear'],
    ]);
    const cells = await page.$$eval('#yanit tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual([cells[4][4], cells[7][4], cells[0][4]], ['No new trades', '12.5 lots', '25 lots']);
    assert.deepEqual([cells[5][5], cells[6][1], cells[0][3]], ['1 hit today', 'Unverified', 'Online']);

    // wide, the grid beside the send card; at 1024 px, under it: no sideways scroll anywhere
    for (const width of [1700, 1024]) {
      await page.setViewportSize({ width, height: 820 });
      const got = await layout(page);
      const at = `at ${width} px`;
      assert.ok(got.overflow <= 0, `${at} the grid scrolls sideways by ${got.overflow} px`);
      assert.ok(got.pageOverflow <= 0, `${at} the page scrolls sideways by ${got.pageOverflow} px`);
      assert.deepEqual([got.statusOut.slice(0, 3), got.removeOut.slice(0, 3)], [[], []], `${at}: rows whose status or Remove is out of view`);
      assert.ok(got.headingLines <= 2.5, `${at} a heading takes ${got.headingLines} lines`);
      // names and places cut to fit carry the whole text
      assert.deepEqual(got.untitled.slice(0, 3), []);
      if (width === 1024) assert.ok(got.cut > 0, 'long names are cut rather than widening the grid');
    }

    // beside the send card at 1180 px, and under it at 900 px: the grid scrolls in its box, the
    // page does not; the status stays at the right, and scrolled all the way right the trader
    // column is still there and on top, with Remove in view
    for (const width of [1180, 900]) {
      await page.setViewportSize({ width, height: 820 });
      await page.$eval('#yanit', (t) => { t.parentElement.scrollLeft = 0; t.parentElement.scrollIntoView({ block: 'start' }); });
      const got = await layout(page);
      const at = `at ${width} px`;
      assert.ok(got.overflow > 0, `${at} the grid scrolls sideways`);
      assert.ok(got.pageOverflow <= 0, `${at} the page itself does not`);
      const status = await hidden(page, 10);
      assert.ok(status.looked >= 8, `${at} rows in view: ${status.looked}`);
      assert.deepEqual(status.out, [], `${at}: rows whose status is hidden`);
      await page.$eval('#yanit', (t) => { t.parentElement.scrollLeft = t.parentElement.scrollWidth; });
      assert.ok(await page.$eval('#yanit', (t) => t.parentElement.scrollLeft > 0));
      const trader = await hidden(page, 0);
      assert.ok(trader.looked >= 8, `${at} rows in view: ${trader.looked}`);
      assert.deepEqual(trader.out, [], `${at}: rows whose trader is hidden`);
      assert.deepEqual((await hidden(page, 11)).out, [], `${at}: rows whose Remove is hidden`);
    }

    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
