// axe-core's WCAG 2.1 A and AA rules (and its best practices) on every view of the desk page in
// Chromium against the real relay: the start view, the name form, the console with its invite
// panel open and after a send, the mixer card and the MIDI panel, and the trader screen idle and
// lit. A finding of serious or critical impact fails; lesser ones are listed in the output.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { SOURCE, openPage } from './support/desktop-page.js';
import { openConsole, openTrader, relayDesk, traders } from './support/console-desk.js';
import { openConsole as openMixer, joinedDesk, settled } from './support/mixer-desk.js';
import { useDeskRelay } from './support/desk-env.js';
import { untilPage as until } from '../support/until.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();
const AXE = readFileSync(path.join(SOURCE, 'node_modules/axe-core/axe.min.js'), 'utf8');
const VIEW = { width: 1180, height: 820 };

/**
 * axe on the page as it is now: the findings of serious or critical impact, and every finding
 * as one line. The engine goes in through the debugging protocol, which the page's policy does
 * not govern, so the page keeps its own policy.
 */
async function audit(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return {
    bad: found.filter((v) => v.impact === 'serious' || v.impact === 'critical'),
    lines: found.map((v) => `${v.impact} ${v.id}: ${v.nodes.slice(0, 4).join(', ')}`),
  };
}

/** Audits the page as one view, failing on serious or critical findings. */
async function clean(t, page, view) {
  const { bad, lines } = await audit(page);
  for (const l of lines) t.diagnostic(`${view}: ${l}`);
  assert.deepEqual(bad, [], `${view}: serious or critical findings`);
}

describe('accessibility of every view', () => {
  test('the start view and the name form', async (t) => {
    const start = await openPage(env.browser, `${env.server.base}/index.html`, { viewport: VIEW });
    await start.page.locator(`#${ids.startView}:not([hidden])`).waitFor();
    await clean(t, start.page, 'start view');
    await start.context.close();

    const d = await relayDesk(env.relay.url, 1);
    const form = await openPage(env.browser, `${env.server.base}/index.html#join=${d.invite}`, { viewport: VIEW });
    await form.page.locator(`#${ids.nameView}:not([hidden])`).waitFor();
    assert.equal(await form.page.$$eval('h1', (hs) => hs.filter((h) => h.getClientRects().length).length), 1,
      'the name form has its level-one heading');
    await clean(t, form.page, 'name form');
    await form.context.close();
  });

  test('the console with the invite panel open, and after a send', async (t) => {
    const d = await relayDesk(env.relay.url, 3);
    const { page, errors } = await openConsole(env.browser, env.server.base, d, { viewport: VIEW });
    for (const [i, name] of ['Ana', 'Ben', 'Cem'].entries()) await d.join(i, name, 'London');
    await traders(page, 3);
    await page.click(`#${ids.openInvite}`);
    await page.locator(`#${ids.invite}:not([hidden])`).waitFor();
    await clean(t, page, 'console, invite panel open');
    await page.click(`#${ids.closeInvite}`);

    await page.keyboard.press('1');
    await page.keyboard.press('q');
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.length === 1);
    await until(page, () => document.querySelectorAll('#kayit tbody tr').length === 1);
    // once the 0.6 s flash on the tile sent to is over
    await until(page, () => !document.querySelector('.gitti'));
    await clean(t, page, 'console after a send');
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test('the mixer card and the MIDI panel', async (t) => {
    const d = await joinedDesk(env.relay.url, 4);
    const midi = { inputs: [{ id: 'in1', name: 'Fader box' }], outputs: [{ id: 'out1', name: 'Fader box' }] };
    const { page, errors } = await openMixer(env.browser, env.server, d, { midi });
    await settled(page, 4);
    await page.locator(`#${ids.mixer}`).scrollIntoViewIfNeeded();
    await clean(t, page, 'mixer card');
    await page.click(`#${ids.connectMidi}`);
    await until(page, () => document.getElementById('midi-ac').getAttribute('aria-pressed') === 'true');
    await page.locator(`#${ids.midi}:not([hidden])`).waitFor();
    await clean(t, page, 'MIDI panel');
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test('the trader screen idle and lit', async (t) => {
    const d = await relayDesk(env.relay.url, 1);
    const { page, errors } = await openTrader(env.browser, env.server.base, d, 0, 'Ana', 'London');
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    await clean(t, page, 'trader screen, idle');
    await d.post({ t: 'send', signal: 'risk', items: [{ id: 's1', person: d.people[0].id }] }, 'head');
    await until(page, () => document.getElementById('orb').classList.contains('acik'));
    await clean(t, page, 'trader screen, lit');
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
