// The orb window's page: what it draws from orb-state, what clicks ask of the host, what it tells
// the main page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, openPage, calls, clearCalls } from './support/desktop-page.js';

const pages = usePages();

const COLLAPSED = { width: 96, height: 96 };
const EXPANDED = { width: 340, height: 200 };

async function orbPage(opts = {}) {
  const opened = await openPage(pages.browser, `${pages.server.base}/orb.html`, { viewport: COLLAPSED, ...opts });
  if (opts.shell !== false) {
    await opened.page.waitForFunction(() =>
      window.__fake.calls.some((c) => c.kind === 'emit' && c.event === 'orb-ready'),
    );
  }
  return opened;
}

const fire = (page, payload) => page.evaluate((p) => window.__fake.fire('orb-state', p), payload);
const answer = (page, key, a) => page.evaluate(([k, v]) => (window.__fake.answers[k] = v), [key, a]);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
const hostCalls = async (page) =>
  (await calls(page)).map((c) =>
    c.kind === 'invoke' ? [c.cmd, c.args ?? null] : [c.kind, c.label ?? c.event, c.event, c.payload],
  );

/** What a person (or a screen reader) gets from the page right now. */
const look = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => $(id).getClientRects().length > 0;
    return {
      classes: $('orb').className,
      name: $('orb').getAttribute('aria-label'),
      c: $('orb').style.getPropertyValue('--c'),
      badge: $('badge').textContent,
      badgeShown: shown('badge'),
      key: $('key').textContent,
      orbShown: shown('orb'),
      cardShown: shown('card'),
      cardC: $('card').style.getPropertyValue('--c'),
      label: $('label').textContent,
      sub: $('sub').textContent,
      next: $('next').textContent,
      act: $('act').textContent,
    };
  });

const SIGNAL = {
  has: true,
  colour: '#ef4444',
  label: 'Cut risk now',
  sub: 'From your head of desk · 12 s ago',
  count: 2,
  unseen: true,
  level: 0,
  button: 'Seen',
  next: ['Call me', 'Check your client'],
};

describe('loading', () => {
  test('listens before it says orb-ready, then draws the idle orb', async () => {
    const { page, context, errors } = await orbPage();
    const first = (await calls(page)).slice(0, 2);
    assert.deepEqual(first, [
      { kind: 'listen', event: 'orb-state' },
      { kind: 'emit', label: 'main', event: 'orb-ready', payload: null },
    ]);
    assert.deepEqual(await look(page), {
      classes: 'orb',
      name: 'No signals',
      c: '#4a4036',
      badge: '',
      badgeShown: false,
      key: '',
      orbShown: true,
      cardShown: false,
      cardC: '#3a3128',
      label: '',
      sub: '',
      next: '',
      act: 'Done',
    });
    const page0 = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      background: getComputedStyle(document.body).backgroundColor,
      rootBackground: getComputedStyle(document.documentElement).backgroundColor,
      select: getComputedStyle(document.body).userSelect,
      csp: window.__csp,
    }));
    assert.deepEqual(page0, {
      title: 'Lumora orb',
      lang: 'en',
      background: 'rgba(0, 0, 0, 0)',
      rootBackground: 'rgba(0, 0, 0, 0)',
      select: 'none',
      csp: [],
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without a host it still draws, and clicks do nothing harmful', async () => {
    const { page, context, errors } = await orbPage({ shell: false });
    await page.click('#orb');
    assert.equal((await look(page)).name, 'No signals');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('drawing', () => {
  test('classes, name, colour and badge follow the state', async () => {
    const { page, context } = await orbPage();
    const long = 'L'.repeat(70);
    const cases = [
      [{ level: 2 }, { classes: 'orb lit unseen l2', c: '#ef4444', badge: '2' }],
      [{ level: 1, unseen: false }, { classes: 'orb lit l1' }],
      [{ level: 7 }, { classes: 'orb lit unseen l2' }],
      [{ level: 0.9 }, { classes: 'orb lit unseen' }],
      [{ level: -1, unseen: 'yes' }, { classes: 'orb lit' }],
      [{ colour: '#EF4444' }, { classes: 'orb lit unseen', c: '#EF4444' }],
      [{ colour: '#ef444', count: 3 }, { classes: 'orb unseen', c: '#4a4036', name: 'Cut risk now', badge: '3' }],
      [{ colour: '#ef44444' }, { classes: 'orb unseen', c: '#4a4036' }],
      [{ colour: 'red' }, { classes: 'orb unseen', c: '#4a4036' }],
      [{ colour: null }, { classes: 'orb unseen', c: '#4a4036' }],
      [{ has: false, unseen: false }, { classes: 'orb', c: '#4a4036', name: 'No signals' }],
      [{ count: 1 }, { badge: '', badgeShown: false }],
      [{ count: 0 }, { badge: '', badgeShown: false }],
      [{ count: 120 }, { badge: '99', badgeShown: true }],
      [{ count: 99.6 }, { badge: '99' }],
      [{ count: '5' }, { badge: '' }],
      [{ label: long }, { name: long.slice(0, 60) }],
      [{ label: 42 }, { name: '' }],
      // the board number inside the lit orb only, and only a digit
      [{ key: '3' }, { key: '3', name: 'Cut risk now, signal 3' }],
      [{ key: '3', colour: 'red' }, { key: '' }],
      [{ key: '3', has: false }, { key: '', name: 'No signals' }],
      [{ key: 'L' }, { key: '' }],
      [{ key: 3 }, { key: '' }],
      [{ key: '<b>' }, { key: '' }],
      [{ offline: true, sub: 'Not connected since 14:02' }, { classes: 'orb lit unseen offline', name: 'Cut risk now' }],
      [{ has: false, unseen: false, offline: true, sub: 'Not connected since 14:02' },
        { classes: 'orb offline', c: '#4a4036', name: 'Not connected since 14:02' }],
      [{ has: false, unseen: false }, { classes: 'orb', name: 'No signals' }],
    ];
    for (const [change, expected] of cases) {
      await fire(page, { ...SIGNAL, ...change });
      const seen = await look(page);
      for (const [k, v] of Object.entries(expected)) {
        assert.equal(seen[k], v, `${JSON.stringify(change)}: ${k}`);
      }
      if (!('name' in expected)) assert.equal(seen.name, 'Cut risk now', JSON.stringify(change));
    }
    await context.close();
  });

  test('a payload that is not an object changes nothing', async () => {
    const { page, context } = await orbPage();
    await fire(page, SIGNAL);
    const before = await look(page);
    for (const p of [null, 'Cut risk now', 3, true, ['has']]) await fire(page, p);
    assert.deepEqual(await look(page), before);
    // A new object replaces the old one entirely: nothing lingers from it.
    await fire(page, { has: true, colour: '#22c55e' });
    const now = await look(page);
    assert.equal(now.classes, 'orb lit');
    assert.equal(now.badge, '');
    assert.equal(now.name, '');
    await context.close();
  });
});

describe('input', () => {
  test('a click on the idle orb brings the main window, nothing more', async () => {
    const { page, context } = await orbPage();
    await clearCalls(page);
    await page.click('#orb');
    await settle(page);
    assert.deepEqual(await hostCalls(page), [['show_main', null]]);
    await context.close();
  });

  test('a click opens the card once the host has resized, then reports seen', async () => {
    const { page, context } = await orbPage();
    await fire(page, SIGNAL);
    await answer(page, 'orb_expand', { hold: true });
    await clearCalls(page);
    await page.click('#orb');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.deepEqual(await hostCalls(page), [['orb_expand', { expanded: true }]]);
    assert.equal((await look(page)).cardShown, false);

    await page.setViewportSize(EXPANDED);
    await page.evaluate(() => window.__fake.release('orb_expand', null));
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    assert.deepEqual(await hostCalls(page), [
      ['orb_expand', { expanded: true }],
      ['emit', 'main', 'orb-action', 'seen'],
    ]);
    const seen = await look(page);
    assert.deepEqual(
      { ...seen, classes: undefined, name: undefined, badge: undefined, badgeShown: undefined, key: undefined },
      {
        classes: undefined,
        name: undefined,
        c: '#ef4444',
        badge: undefined,
        badgeShown: undefined,
        key: undefined,
        orbShown: false,
        cardShown: true,
        cardC: '#ef4444',
        label: 'Cut risk now',
        sub: 'From your head of desk · 12 s ago',
        next: 'Next: Call me, Check your client',
        act: 'Seen',
      },
    );
    await context.close();
  });

  test('the card clips its texts and names the answer', async () => {
    const { page, context } = await orbPage({ viewport: EXPANDED });
    await answer(page, 'orb_expand', { value: null });
    await fire(page, SIGNAL);
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    const cases = [
      [{ button: 'Done' }, { act: 'Done' }],
      [{ button: 'seen' }, { act: 'Done' }],
      [{ button: 'Seen' }, { act: 'Seen' }],
      [{ label: 'M'.repeat(61) }, { label: 'M'.repeat(60) }],
      [{ sub: 's'.repeat(301) }, { sub: 's'.repeat(300) }],
      [{ next: ['N'.repeat(65), 'Call me'] }, { next: `Next: ${'N'.repeat(60)}, Call me` }],
      [{ next: [] }, { next: '' }],
      [{ next: 'Call me' }, { next: '' }],
      [{ colour: '#abc' }, { cardC: '#3a3128', cardShown: true }],
    ];
    for (const [change, expected] of cases) {
      await fire(page, { ...SIGNAL, ...change });
      const seen = await look(page);
      for (const [k, v] of Object.entries(expected)) {
        assert.equal(seen[k], v, `${JSON.stringify(change).slice(0, 40)}: ${k}`);
      }
    }
    await context.close();
  });

  test('answer, Later, Open Lumora and a state without a signal', async () => {
    const { page, context } = await orbPage({ viewport: EXPANDED });
    await fire(page, SIGNAL);
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);

    await clearCalls(page);
    await page.click('#act');
    await settle(page);
    assert.deepEqual(await hostCalls(page), [['emit', 'main', 'orb-action', 'act']]);
    assert.equal((await look(page)).cardShown, true, 'the card stays open after an answer');

    await clearCalls(page);
    await page.click('#console');
    await settle(page);
    assert.deepEqual(await hostCalls(page), [['show_main', null]]);

    await clearCalls(page);
    await page.click('#later');
    await settle(page);
    assert.deepEqual(await hostCalls(page), [['orb_expand', { expanded: false }]]);
    assert.deepEqual(
      [(await look(page)).cardShown, (await look(page)).orbShown],
      [false, true],
    );

    // Open again, then the last signal is answered elsewhere: the card folds by itself.
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    await clearCalls(page);
    await fire(page, { has: false, count: 0, label: 'All clear' });
    await settle(page);
    assert.deepEqual(await hostCalls(page), [['orb_expand', { expanded: false }]]);
    const idle = await look(page);
    assert.deepEqual([idle.cardShown, idle.orbShown, idle.name], [false, true, 'No signals']);
    // Once folded, more idle states ask nothing of the host.
    await clearCalls(page);
    await fire(page, { has: false, count: 0 });
    await settle(page);
    assert.deepEqual(await hostCalls(page), []);
    await context.close();
  });

  test('a card the host folds back to the orb size (orb shown again) gives way to the orb', async () => {
    const { page, context } = await orbPage({ viewport: EXPANDED });
    await fire(page, SIGNAL);
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    await clearCalls(page);
    await page.setViewportSize(COLLAPSED);
    await settle(page);
    const folded = await look(page);
    assert.deepEqual([folded.cardShown, folded.orbShown], [false, true]);
    assert.deepEqual(await hostCalls(page), [], 'the window is already small; nothing is sent');
    // The next click opens the card again the usual way.
    await page.click('#orb');
    await settle(page);
    assert.deepEqual((await hostCalls(page)).slice(0, 1), [['orb_expand', { expanded: true }]]);
    await context.close();
  });

  test('host failures are ignored: the card still opens and seen is still sent', async () => {
    const { page, context, errors } = await orbPage({ viewport: EXPANDED });
    for (const key of ['orb_expand', 'show_main', 'emit:orb-action']) {
      await answer(page, key, { error: 'no orb window' });
    }
    await fire(page, SIGNAL);
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    await page.click('#act');
    await page.click('#console');
    await page.click('#later');
    await settle(page);
    const events = (await hostCalls(page)).filter((c) => c[0] === 'emit').map((c) => c[3]);
    assert.deepEqual(events, [null, 'seen', 'act']);
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a signal that ends while the card is opening is not reported seen', async () => {
    const { page, context } = await orbPage();
    await fire(page, SIGNAL);
    await answer(page, 'orb_expand', { hold: true });
    await page.click('#orb');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await answer(page, 'orb_expand', { value: null });
    await fire(page, { has: false, count: 0 });
    await page.evaluate(() => window.__fake.release('orb_expand', null));
    await settle(page);
    const actions = (await hostCalls(page)).filter((c) => c[2] === 'orb-action');
    assert.deepEqual(actions, []);
    assert.equal((await look(page)).orbShown, true);
    await context.close();
  });
});

describe('look', () => {
  const styles = (page) =>
    page.evaluate(() => {
      const orb = document.getElementById('orb');
      const cs = getComputedStyle(orb);
      return {
        box: [orb.offsetLeft, orb.offsetTop, orb.offsetWidth, orb.offsetHeight],
        radius: cs.borderRadius,
        animation: cs.animationName,
        duration: cs.animationDuration,
        transform: cs.transform,
        shadow: cs.boxShadow,
      };
    });

  test('the orb: centred circle, pulse when unseen, bigger and faster when grown', async () => {
    const { page, context } = await orbPage();
    let s = await styles(page);
    assert.deepEqual(s.box, [20, 20, 56, 56]);
    assert.equal(s.radius, '50%');
    assert.equal(s.animation, 'none');
    assert.equal(s.transform, 'none');

    await fire(page, { ...SIGNAL, level: 0 });
    s = await styles(page);
    assert.deepEqual([s.animation, s.duration], ['orb-puls', '1.6s']);

    await fire(page, { ...SIGNAL, unseen: false });
    assert.equal((await styles(page)).animation, 'none');

    await fire(page, { ...SIGNAL, level: 2 });
    // the growth is a 0.2 s transition
    await page.waitForFunction(() => getComputedStyle(document.getElementById('orb')).transform !== 'none' &&
      !document.getElementById('orb').getAnimations().some((a) => a.transitionProperty));
    s = await styles(page);
    assert.deepEqual([s.animation, s.duration], ['orb-puls', '0.75s']);
    assert.match(s.transform, /^matrix\(1\.18, 0, 0, 1\.18, 0, 0\)$/);
    await context.close();
  });

  test('with reduced motion the unseen orb shows a steady ring instead of the pulse', async () => {
    const { page, context } = await orbPage({ reducedMotion: 'reduce' });
    await fire(page, SIGNAL);
    const s = await styles(page);
    assert.equal(s.animation, 'none');
    // #ef4444 at 45 %, however the engine writes a mixed colour
    assert.match(
      s.shadow,
      /(rgba\(239, 68, 68, 0\.45\)|color\(srgb 0\.937\d* 0\.266\d* 0\.266\d* \/ 0\.45\)) 0px 0px 0px 5px/,
    );
    await context.close();
  });

  test('the card fills the window less 8 px; the next line stays on one line', async () => {
    const { page, context } = await orbPage({ viewport: EXPANDED });
    // Texts at their limits must still leave the answer buttons inside the card.
    await fire(page, {
      ...SIGNAL,
      label: 'W'.repeat(60),
      sub: 'wait '.repeat(60),
      next: ['Call me', 'Check your client', 'Flatten every position on the index book now'],
    });
    await page.click('#orb');
    await page.waitForFunction(() => !document.getElementById('card').hidden);
    const card = await page.evaluate(() => {
      const el = document.getElementById('card');
      const r = el.getBoundingClientRect();
      const next = document.getElementById('next');
      const act = document.getElementById('act').getBoundingClientRect();
      const cs = getComputedStyle(el);
      return {
        rect: [r.x, r.y, r.width, r.height],
        top: [cs.borderTopWidth, cs.borderTopColor],
        nextLines: Math.round(next.getBoundingClientRect().height / parseFloat(getComputedStyle(next).lineHeight)),
        nextCut: next.scrollWidth > next.clientWidth && getComputedStyle(next).textOverflow === 'ellipsis',
        actInside: act.bottom <= r.bottom && act.height >= 32,
      };
    });
    assert.deepEqual(card, {
      rect: [8, 8, 324, 184],
      top: ['4px', 'rgb(239, 68, 68)'],
      nextLines: 1,
      nextCut: true,
      actInside: true,
    });
    await context.close();
  });
});
