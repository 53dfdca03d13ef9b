// The head console against the real relay: a desk this app heads (seeded into the page's local
// store) and traders made directly with the desk modules, their sealed joins and answers
// posted to the relay as their own screens would post them.
import { sealEvent } from '../../../page/src/desk/kasa.js';
import { post, records } from '../../../relay/test/harness.js';
import { sealedDesk } from '../../support/desk.js';
import { openPage } from './desktop-page.js';
import { untilPage } from '../../support/until.js';
import { joinOf } from '../../support/events.js';
import { HEADS } from '../../../page/src/desk/store.js';
import { ids } from '../../../page/src/desk/ui/ids.js';

export const VIEW = { width: 1180, height: 820 };

/**
 * A desk with `n` traders who have keys (not yet joined) and its relay.
 * @param {string} relay the relay base
 * @param {number} n
 */
export async function relayDesk(relay, n) {
  const d = await sealedDesk(n);
  const seal = (ev, by) => sealEvent(d.keys, ev, by === 'head' ? d.head.privateJwk : null,
    typeof by === 'number' ? d.people[by].sign : null);
  const desk = {
    ...d,
    relay,
    /** Posts an event sealed by the head, trader i, or nobody (null); resolves with its q. */
    async post(ev, by) {
      const res = await post(relay, d.channel, await seal(ev, by));
      if (!res.ok) throw new Error(`the relay answered ${res.status}`);
      return (await res.json()).q;
    },
    /** Trader i joins with a name and location, signed with their own key. */
    join(i, name, location = 'London') {
      const p = d.people[i];
      return desk.post(joinOf(p, name, location), i);
    },
    /** Trader i answers an item. */
    mark(i, item, state) {
      return desk.post({ t: 'mark', item, state, by: d.people[i].id }, i);
    },
    /** Every record the relay holds for the channel. */
    records: async (after = 0) => (await records(relay, d.channel, after)).records,
  };
  return desk;
}

/**
 * Opens the console of a desk in a fresh page, its head entry seeded once.
 * @param {any} browser
 * @param {string} base the served page set
 * @param {any} d a relayDesk
 * @param {{ name?: string, before?: (page: any) => Promise<void>, viewport?: any }} [options]
 */
export async function openConsole(browser, base, d, { name = 'Test desk', before, viewport = VIEW, ...rest } = {}) {
  const opened = await openPage(browser, `${base}/index.html#head=${d.channel}`, {
    viewport,
    ...rest,
    before: async (page) => {
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of entries) localStorage.setItem(k, v);
      }, [[HEADS, JSON.stringify({ [d.channel]: d.headEntry(name) })]]);
      if (before) await before(page);
    },
  });
  await opened.page.locator(`#${ids.console}`).waitFor();
  await untilPage(opened.page, async () => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && !S.booting && S.live.boardAt !== null;
  });
  return opened;
}


/** Waits until the page's desk has n traders. */
export const traders = (page, n) => untilPage(page, async (k) => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return S.live.desk.people.length === k;
}, n);

/** One tick of the console as the page clock runs it, at the page's time (or `at`). */
export async function tick(page, at) {
  // The page's own clock ticks too: on a page with a test clock, move it to `at` first, so its
  // ticks never show an earlier moment than the one asked for.
  if (at !== undefined) {
    const now = await page.evaluate(() => Date.now());
    if (at > now) await page.clock.runFor(at - now).catch(() => {});
  }
  await page.evaluate(async (t) => {
    (await import('/src/desk/live-ui.js')).port.tick(t ?? Date.now());
  }, at);
}

/**
 * Draws the console at `at` and holds the page's clock, so the reads that follow see this draw and
 * not a later one of the page's own ticks (on a busy machine the test can be slow between them).
 * `page.clock.resume()` lets it run again.
 */
export async function held(page, at) {
  await tick(page, at);
  // A flowing clock may pass the moment read here before the pause reaches the page, and a
  // pause in its past is refused: ask for one a little ahead, and again if even that was passed.
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 50);
      break;
    } catch (e) {
      if (!/past/.test(String(e))) throw e;
    }
  }
  await tick(page, at);
}

/** The page's live desk, as far as JSON carries it. */
export const liveOf = (page) => page.evaluate(async () => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return { last: S.live.last, items: S.live.desk.items, people: S.live.desk.people, board: S.live.desk.board };
});

/**
 * A real trader screen for trader i of a desk, whose member record is seeded as the name form
 * would have stored it; it joins the desk itself once caught up.
 * @param {any} browser
 * @param {string} base
 * @param {any} d a relayDesk
 * @param {number} i
 * @param {string} name
 * @param {string} location
 */
export async function openTrader(browser, base, d, i, name, location) {
  const p = d.people[i];
  const member = { id: p.id, name, location, sign: p.sign, box: p.box };
  const opened = await openPage(browser, `${base}/index.html#join=${d.invite}`, {
    viewport: { width: 800, height: 700 },
    before: (page) => page.addInitScript(([k, v]) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem(k, v);
    }, [`lumora.member.${d.channel}`, JSON.stringify(member)]),
  });
  await opened.page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
  return opened;
}

/** The lost sends as they read, without their clock times. */
export const losses = (page) => page.$$eval(`#${ids.lostSends} p`, (ps) => ps.map((p) => p.textContent.replace(/^\d\d:\d\d:\d\d /, '')));

/** Waits until the lost sends read exactly these. */
export const lossesAre = (page, want) => untilPage(page, (w) => {
  const got = [...document.querySelectorAll('#gonder-kayip p')].map((p) => p.textContent.replace(/^\d\d:\d\d:\d\d /, ''));
  return JSON.stringify(got) === JSON.stringify(w);
}, want);

/** Waits until the announcement line reads this. */
export const announced = (page, text) => untilPage(page, (t) => document.getElementById('duyuru').textContent === t, text);
