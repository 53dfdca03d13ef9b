// The page bridge tarvelDesktop on the desk page, over a recording stand-in for the host.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePages,
  openPage,
  calls,
  clearCalls,
  configuredRelay,
} from './support/desktop-page.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const pages = usePages();
let relay;
let site;

before(async () => {
  ({ relay, site } = await configuredRelay());
});

const desk = (opts) => openPage(pages.browser, `${pages.server.base}/index.html`, opts);
const invokes = async (page, cmd) =>
  (await calls(page)).filter((c) => c.kind === 'invoke' && c.cmd === cmd).map((c) => c.args);
const emits = async (page, event) =>
  (await calls(page)).filter((c) => c.kind === 'emit' && c.event === event);
const answer = (page, key, a) => page.evaluate(([k, v]) => (window.__fake.answers[k] = v), [key, a]);
const fire = (page, event, payload = null) =>
  page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));

const SIGNAL = {
  has: true,
  colour: '#ef4444',
  label: 'Cut risk now',
  sub: 'Sent 3 s ago',
  count: 1,
  unseen: true,
  level: 0,
  button: 'Seen',
  next: [],
};

describe('the bridge object', () => {
  test('is made only when the host page interface is complete', async () => {
    for (const shell of [false, true]) {
      const { page, context, errors } = await desk({ shell });
      assert.equal(await page.evaluate(() => typeof window.tarvelDesktop), shell ? 'object' : 'undefined');
      assert.deepEqual(errors, []);
      await context.close();
    }
    const context = await pages.browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.__lumoraShell = { invoke: () => Promise.resolve(null), emit: () => Promise.resolve() };
    });
    await page.goto(`${pages.server.base}/index.html`);
    assert.equal(await page.evaluate(() => typeof window.tarvelDesktop), 'undefined');
    await context.close();
  });

  test('carries the relay and the site origin and cannot be changed', async () => {
    const { page, context, errors } = await desk();
    const seen = await page.evaluate(() => {
      const d = window.tarvelDesktop;
      let threw = false;
      try {
        (() => {
          'use strict';
          d.relay = 'https://elsewhere.example/api/desk';
        })();
      } catch {
        threw = true;
      }
      return {
        relay: d.relay,
        site: d.site,
        global: globalThis.TARVEL_RELAY,
        frozen: Object.isFrozen(d),
        threw,
        members: Object.keys(d).sort(),
      };
    });
    assert.equal(seen.relay, relay);
    assert.ok(seen.relay.endsWith('/api/desk'));
    assert.equal(seen.global, relay);
    assert.equal(seen.site, site);
    assert.equal(seen.frozen, true);
    assert.equal(seen.threw, true);
    assert.deepEqual(seen.members, [
      'allowRelay',
      'autostart',
      'closeNotice',
      'confirm',
      'ensureNotify',
      'notify',
      'onNotifyAction',
      'onOrbAction',
      'orb',
      'quit',
      'relay',
      'requestMIDIAccess',
      'save',
      'setAutostart',
      'site',
      'toggleOrb',
      'useSite',
    ]);
    const listened = (await calls(page)).filter((c) => c.kind === 'listen').map((c) => c.event);
    assert.deepEqual(listened.sort(), ['notify-action', 'orb-action', 'orb-closed', 'orb-ready']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('passing the orb state on', () => {
  test('identical states send one orb-state; a change of sub alone sends no tray_state', async () => {
    const { page, context } = await desk();
    await clearCalls(page);
    await page.evaluate((s) => {
      window.tarvelDesktop.orb(s);
      window.tarvelDesktop.orb({ ...s });
      window.tarvelDesktop.orb({ ...s });
    }, SIGNAL);
    let sent = await emits(page, 'orb-state');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].label, 'orb');
    assert.deepEqual(sent[0].payload, SIGNAL);
    assert.deepEqual(await invokes(page, 'tray_state'), [
      { colour: '#ef4444', count: 1, tip: 'Cut risk now' },
    ]);

    await page.evaluate((s) => window.tarvelDesktop.orb({ ...s, sub: 'Sent 4 s ago' }), SIGNAL);
    sent = await emits(page, 'orb-state');
    assert.equal(sent.length, 2);
    assert.equal(sent[1].payload.sub, 'Sent 4 s ago');
    assert.equal((await invokes(page, 'tray_state')).length, 1);

    await page.evaluate((s) => window.tarvelDesktop.orb({ ...s, sub: 'Sent 4 s ago', count: 2 }), SIGNAL);
    assert.deepEqual((await invokes(page, 'tray_state'))[1], {
      colour: '#ef4444',
      count: 2,
      tip: 'Cut risk now',
    });
    // another signal of the same colour and meaning still redraws the tray for its number
    await page.evaluate((s) => window.tarvelDesktop.orb({ ...s, sub: 'Sent 4 s ago', count: 2, key: '4' }), SIGNAL);
    assert.equal((await invokes(page, 'tray_state'))[2].key, '4');
    await context.close();
  });

  test('tray_state arguments are always of the types the command takes', async () => {
    const { page, context } = await desk();
    const cases = [
      [{ has: false, colour: '#ef4444', count: 0, label: 'All clear' }, { colour: null, count: 0, tip: 'No open signals' }],
      [{ has: true, colour: '#EF4444', count: 3, label: 'Call me' }, { colour: '#EF4444', count: 3, tip: 'Call me' }],
      [{ has: true, count: 2.7, label: 'Check your client' }, { colour: null, count: 2, tip: 'Check your client' }],
      [{ has: true, colour: '#ef444', count: 'many', label: 'Flat now' }, { colour: '#ef444', count: 0, tip: 'Flat now' }],
      [{ has: true, colour: '#22c55e', count: -4, label: 'Stop' }, { colour: '#22c55e', count: 0, tip: 'Stop' }],
      [{ has: 1, colour: '#22c55e', count: 1, label: 'Truthy is not true' }, { colour: null, count: 1, tip: 'No open signals' }],
      [{ has: true, colour: '#22c55e', label: 'No count' }, { colour: '#22c55e', count: 0, tip: 'No count' }],
      // the board number goes with a lit tray only, as text
      [{ has: true, colour: '#4ade80', count: 1, label: 'Go', key: '3' }, { colour: '#4ade80', count: 1, tip: 'Go', key: '3' }],
      [{ has: false, colour: null, count: 0, label: 'All clear', key: '3' }, { colour: null, count: 0, tip: 'No open signals' }],
      [{ has: true, colour: '#4ade80', count: 1, label: 'Go', key: 3 }, { colour: '#4ade80', count: 1, tip: 'Go' }],
      // A lost relay link: flagged, the tooltip saying since when, an open signal still named.
      [{ has: false, count: 0, label: 'All clear', offline: true, sub: 'Not connected since 14:02' },
        { colour: null, count: 0, offline: true, tip: 'Not connected since 14:02' }],
      [{ has: true, colour: '#ef4444', count: 1, label: 'Cut risk now', offline: true, sub: 'Not connected since 14:02' },
        { colour: '#ef4444', count: 1, offline: true, tip: 'Cut risk now · Not connected since 14:02' }],
      [{ has: false, count: 0, label: 'All clear', offline: 'yes', sub: 'x' }, { colour: null, count: 0, tip: 'No open signals' }],
    ];
    for (const [state, expected] of cases) {
      await clearCalls(page);
      await page.evaluate((s) => window.tarvelDesktop.orb(s), state);
      assert.deepEqual(await invokes(page, 'tray_state'), [expected], JSON.stringify(state));
    }
    await context.close();
  });

  test('host failures are swallowed and the memory still holds', async () => {
    const { page, context, errors } = await desk();
    await answer(page, 'tray_state', { error: 'tray facility is gone' });
    await answer(page, 'emit:orb-state', { error: 'no window labelled orb' });
    await clearCalls(page);
    const threw = await page.evaluate((s) => {
      try {
        window.tarvelDesktop.orb(s);
        window.tarvelDesktop.orb(s);
        return false;
      } catch {
        return true;
      }
    }, SIGNAL);
    await settle(page);
    assert.equal(threw, false);
    assert.equal((await emits(page, 'orb-state')).length, 1);
    assert.equal((await invokes(page, 'tray_state')).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('orb-ready resends the last state once, and nothing before a state exists', async () => {
    const { page, context } = await desk();
    await fire(page, 'orb-ready');
    assert.equal((await emits(page, 'orb-state')).length, 0);

    await page.evaluate((s) => window.tarvelDesktop.orb(s), SIGNAL);
    await clearCalls(page);
    await fire(page, 'orb-ready');
    const again = await emits(page, 'orb-state');
    assert.equal(again.length, 1);
    assert.equal(again[0].label, 'orb');
    assert.deepEqual(again[0].payload, SIGNAL);
    assert.equal((await invokes(page, 'tray_state')).length, 0);

    await page.evaluate((s) => window.tarvelDesktop.orb({ ...s }), SIGNAL);
    assert.equal((await emits(page, 'orb-state')).length, 1);
    await context.close();
  });
});

describe('orb actions and the orb window', () => {
  test('act and seen reach every handler in order; other payloads are ignored', async () => {
    const { page, context } = await desk();
    await page.evaluate(() => {
      window.__heard = [];
      window.tarvelDesktop.onOrbAction((a) => {
        window.__heard.push(['first', a]);
        throw new Error('handler broke');
      });
      window.tarvelDesktop.onOrbAction((a) => window.__heard.push(['second', a]));
      window.tarvelDesktop.onOrbAction('not a function');
    });
    for (const p of ['act', 'seen', 'done', null, { a: 1 }, ['act']]) await fire(page, 'orb-action', p);
    assert.deepEqual(await page.evaluate(() => window.__heard), [
      ['first', 'act'],
      ['second', 'act'],
      ['first', 'seen'],
      ['second', 'seen'],
    ]);
    await context.close();
  });

  test('toggleOrb asks for the opposite of what the host last answered', async () => {
    const { page, context } = await desk();
    const toggle = (show, reply) =>
      page.evaluate(
        async ([s, r]) => {
          window.__fake.answers.orb_show = r;
          try {
            return { value: await (s === 'none' ? window.tarvelDesktop.toggleOrb() : window.tarvelDesktop.toggleOrb(s)) };
          } catch (e) {
            return { error: String(e) };
          }
        },
        [show, reply],
      );
    assert.deepEqual(await toggle('none', { value: true }), { value: true });
    assert.deepEqual(await toggle('none', { value: false }), { value: false });
    assert.deepEqual(await toggle('none', { value: true }), { value: true });
    await fire(page, 'orb-closed');
    assert.deepEqual(await toggle('none', { value: true }), { value: true });
    assert.deepEqual(await toggle(false, { value: false }), { value: false });
    assert.deepEqual(await toggle('yes', { value: true }), { value: true });
    assert.deepEqual(await toggle('none', { error: 'window shell says no' }), {
      error: 'window shell says no',
    });
    // The failed call left the last answer (shown) in place.
    await toggle('none', { value: false });
    assert.deepEqual(
      (await invokes(page, 'orb_show')).map((a) => a.show),
      [true, false, true, true, false, true, false, false],
    );
    await context.close();
  });
});

describe('commands', () => {
  test('notify and confirm send text and never fail', async () => {
    const { page, context } = await desk();
    const out = await page.evaluate(async () => {
      const d = window.tarvelDesktop;
      const f = window.__fake.answers;
      const r = {};
      r.notified = await d.notify('Cut risk now', 'From your head of desk');
      await d.notify();
      await d.notify(42, null);
      f.notify = { error: 'notification service is down' };
      r.failedNotify = await d.notify('t', 'b');
      f.ask = { value: true };
      r.ok = await d.confirm('Take Ann off the desk?\nShe keeps her log.');
      f.ask = { value: false };
      r.cancel = await d.confirm();
      f.ask = { value: 'yes' };
      r.odd = await d.confirm('x');
      f.ask = { error: 'dialog failed' };
      r.failed = await d.confirm('x');
      f.ask = { value: true };
      r.worded = await d.confirm('Take Ann off?', { ok: 'Take Ann off', cancel: 'Keep Ann', cancelDefault: true });
      await d.confirm('y', { ok: 7, cancelDefault: 'yes' });
      r.ensure = d.ensureNotify();
      return r;
    });
    assert.deepEqual(out, {
      notified: undefined,
      failedNotify: undefined,
      ok: true,
      cancel: false,
      odd: false,
      failed: false,
      worded: true,
      ensure: undefined,
    });
    assert.deepEqual(await invokes(page, 'notify'), [
      { title: 'Cut risk now', body: 'From your head of desk' },
      { title: '', body: '' },
      { title: '42', body: '' },
      { title: 't', body: 'b' },
    ]);
    assert.deepEqual(
      (await invokes(page, 'ask')).map((a) => a.text),
      ['Take Ann off the desk?\nShe keeps her log.', '', 'x', 'x', 'Take Ann off?', 'y'],
    );
    // the buttons' words travel as texts; only a true default is passed on
    assert.deepEqual((await invokes(page, 'ask')).slice(4), [
      { text: 'Take Ann off?', ok: 'Take Ann off', cancel: 'Keep Ann', cancel_default: true },
      { text: 'y', ok: '7' },
    ]);
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
    await context.close();
  });

  test('values that refuse to become text are read as empty text, never thrown', async () => {
    const { page, context } = await desk();
    await answer(page, 'ask', { value: true });
    await answer(page, 'save_file', { value: true });
    const out = await page.evaluate(async (s) => {
      const d = window.tarvelDesktop;
      const bad = () => ({
        toString() {
          throw new Error('no text here');
        },
      });
      const r = {};
      const attempt = async (name, f) => {
        try {
          r[name] = await f();
        } catch (e) {
          r[name] = 'threw: ' + e.message;
        }
      };
      await attempt('notify', () => d.notify(Object.create(null), bad()));
      await attempt('confirm', () => d.confirm(bad()));
      await attempt('save', () => d.save(bad(), 'x'));
      await attempt('orb', () => d.orb({ ...s, label: bad() }));
      return r;
    }, SIGNAL);
    assert.deepEqual(out, { notify: undefined, confirm: true, save: true, orb: undefined });
    assert.deepEqual(await invokes(page, 'notify'), [{ title: '', body: '' }]);
    assert.deepEqual(await invokes(page, 'ask'), [{ text: '' }]);
    assert.deepEqual((await invokes(page, 'save_file')).map((a) => a.name), ['']);
    assert.deepEqual((await invokes(page, 'tray_state')).map((a) => a.tip), ['']);
    await context.close();
  });

  test('save sends the bytes as a list, whatever they came as', async () => {
    const { page, context } = await desk();
    await answer(page, 'save_file', { value: true });
    const results = await page.evaluate(async () => {
      const d = window.tarvelDesktop;
      const whole = new Uint8Array([9, 8, 7, 6]);
      return [
        await d.save('log.csv', 'désk,1\n'),
        await d.save(undefined, new Uint8Array([0, 1, 255])),
        await d.save('part.bin', whole.subarray(1, 3)),
        await d.save('buffer.bin', new Uint8Array([5, 6]).buffer),
        await d.save('list.bin', [1, 2, 3]),
        await d.save(null, new DataView(new Uint8Array([4, 3, 2, 1]).buffer, 2)),
      ];
    });
    assert.deepEqual(results, [true, true, true, true, true, true]);
    assert.deepEqual(await invokes(page, 'save_file'), [
      { name: 'log.csv', data: [100, 195, 169, 115, 107, 44, 49, 10] },
      { name: 'lumora', data: [0, 1, 255] },
      { name: 'part.bin', data: [8, 7] },
      { name: 'buffer.bin', data: [5, 6] },
      { name: 'list.bin', data: [1, 2, 3] },
      { name: 'lumora', data: [2, 1] },
    ]);
    await context.close();
  });

  test('save hands a cancel and a failure to the caller', async () => {
    const { page, context } = await desk();
    const out = await page.evaluate(async () => {
      const d = window.tarvelDesktop;
      window.__fake.answers.save_file = { value: false };
      const cancelled = await d.save('a.csv', 'x');
      window.__fake.answers.save_file = { error: 'The file is too large to save.' };
      let failed = null;
      try {
        await d.save('a.csv', 'x');
      } catch (e) {
        failed = String(e);
      }
      return { cancelled, failed };
    });
    assert.deepEqual(out, { cancelled: false, failed: 'The file is too large to save.' });
    await context.close();
  });
});

describe('links', () => {
  test('site links go to open_site; others go nowhere; fragments stay in the page', async () => {
    const { page, context } = await desk();
    const start = page.url();
    const cases = [
      ['/lumora', '/lumora'],
      ['/halvik', '/halvik'],
      [`${site}/lab/desk-live?x=1#join=abc`, '/lab/desk-live'],
      ['https://example.com/lumora', null],
      [`${site.replace('http:', 'https:')}/lumora`, null],
      ['relative/page.html', null],
      ['mailto:desk@example.com', null],
      ['javascript:void(0)', null],
    ];
    await page.evaluate(() => (window.__alive = true));
    for (const [href, path] of cases) {
      await clearCalls(page);
      await page.evaluate((h) => {
        const main = document.getElementById('gorunum');
        main.replaceChildren();
        const a = document.createElement('a');
        a.href = h;
        a.target = h.startsWith('https://example') ? '_blank' : '';
        const inner = document.createElement('span');
        inner.textContent = 'a link';
        a.append(inner);
        main.append(a);
      }, href);
      await page.click(`#${ids.view} a span`);
      await settle(page);
      assert.deepEqual(await invokes(page, 'open_site'), path ? [{ path }] : [], href);
      assert.equal(page.url(), start, href);
      assert.equal(await page.evaluate(() => window.__alive), true, href);
    }
    assert.equal(context.pages().length, 1);

    await clearCalls(page);
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = '#head=0123456789abcdef0123456789abcdef';
      a.textContent = 'open the desk';
      document.getElementById('gorunum').replaceChildren(a);
    });
    await page.click(`#${ids.view} a`);
    // the fragment is the page's own: the desk page reloads into the view it names (here the
    // start view, since this app holds no head key for that desk)
    await page.getByText('This app does not hold the head key for that desk.', { exact: false }).waitFor();
    const now = new URL(page.url());
    assert.equal(now.hash, '#head=0123456789abcdef0123456789abcdef');
    assert.equal(now.pathname, new URL(start).pathname);
    assert.deepEqual(await invokes(page, 'open_site'), []);
    await context.close();
  });

  test('the header links open the site, and a refused open changes nothing', async () => {
    const { page, context, errors } = await desk();
    const start = page.url();
    await clearCalls(page);
    await page.click('.marka span');
    await page.click('text=About Lumora');
    await answer(page, 'open_site', { error: 'Not a Tarvel page.' });
    await page.click('text=About Lumora');
    await settle(page);
    assert.deepEqual(await invokes(page, 'open_site'), [{ path: '/' }, { path: '/lumora' }, { path: '/lumora' }]);
    assert.equal(page.url(), start);
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
