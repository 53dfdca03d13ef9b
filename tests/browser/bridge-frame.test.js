// The desk page frame: what it loads, in what order, under the app's content security policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, openPage, configuredRelay } from './support/desktop-page.js';

const pages = usePages();

const NOTE =
  'Signals are sealed in the app before they leave it; the relay passes them on without being ' +
  'able to read them. Signals carry a fixed meaning from your board, never free text and never ' +
  'orders. Early access: the relay keeps the last 5,000 events for 30 days.';

test('config, bridge and the desk controller run in that order', async () => {
  const { relay } = await configuredRelay();
  // Stand in for the controller to see what exists when desk code starts.
  const probe = `window.__probe = {
    relay: globalThis.TARVEL_RELAY,
    bridge: typeof window.tarvelDesktop,
    bridgeRelay: window.tarvelDesktop && window.tarvelDesktop.relay,
    listening: window.__fake.calls.filter((c) => c.kind === 'listen').length,
  };`;
  const { page, context, errors } = await openPage(pages.browser, `${pages.server.base}/index.html`, {
    before: (p) =>
      p.route('**/src/desk/live-ui.js', (route) =>
        route.fulfill({ contentType: 'text/javascript', body: probe }),
      ),
  });
  await page.waitForFunction(() => window.__probe);
  assert.deepEqual(await page.evaluate(() => window.__probe), {
    relay,
    bridge: 'object',
    bridgeRelay: relay,
    listening: 4,
  });
  const scripts = await page.evaluate(() =>
    [...document.scripts].map((s) => [s.getAttribute('src'), s.type]),
  );
  assert.deepEqual(scripts, [
    ['desktop/config.js', 'module'],
    ['desktop/bridge.js', 'module'],
    ['src/desk/live-ui.js', 'module'],
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the frame shows the mark, About Lumora and the note, with nothing refused', async () => {
  const { page, context, errors } = await openPage(pages.browser, `${pages.server.base}/index.html`, {
    viewport: { width: 1180, height: 820 },
  });
  await page.waitForLoadState('load');
  const frame = await page.evaluate(() => {
    const mark = document.querySelector('header a[href="/"]');
    const about = [...document.querySelectorAll('header a')].find(
      (a) => a.textContent === 'About Lumora',
    );
    const light = mark.querySelector('span');
    const cs = (el) => getComputedStyle(el);
    return {
      title: document.title,
      mark: mark.textContent,
      tooltip: mark.title,
      light: light.textContent,
      lighter: Number(cs(light).fontWeight) < Number(cs(mark).fontWeight),
      lightColour: cs(light).color,
      about: about && about.getAttribute('href'),
      indicatorShown: document.getElementById('baglanti').getClientRects().length > 0,
      sticky: cs(document.querySelector('header')).position,
      note: document.querySelector('footer .dipnot').textContent,
      noteWidth: document.querySelector('footer .dipnot').getBoundingClientRect().width,
      background: cs(document.body).backgroundColor,
      csp: window.__csp,
    };
  });
  assert.deepEqual(
    { ...frame, noteWidth: undefined },
    {
      title: 'Lumora · Tarvel',
      mark: 'Tarvel Lumora',
      tooltip: 'Tarvel home',
      light: 'Lumora',
      lighter: true,
      lightColour: 'rgb(168, 156, 131)',
      about: '/lumora',
      indicatorShown: false,
      sticky: 'sticky',
      note: NOTE,
      noteWidth: undefined,
      background: 'rgb(16, 14, 12)',
      csp: [],
    },
  );
  // 80 characters of 12 px text stay well under the 1180 px window.
  assert.ok(frame.noteWidth < 800, `note is ${frame.noteWidth} px wide`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the desktop sheet hides the picture-in-picture note; hidden beats any display rule', async () => {
  const { page, context } = await openPage(pages.browser, `${pages.server.base}/index.html`);
  const shown = await page.evaluate(() => {
    const main = document.getElementById('gorunum');
    main.innerHTML =
      '<p id="pip-not" class="dipnot">Keep this tab visible.</p>' +
      '<span id="x" class="dl-baglanti" data-durum="live">Live</span>' +
      '<span id="y" class="d-durum iyi" hidden>ok</span>';
    const seen = (id) => document.getElementById(id).getClientRects().length > 0;
    return { pip: seen('pip-not'), indicator: seen('x'), hiddenPill: seen('y') };
  });
  assert.deepEqual(shown, { pip: false, indicator: true, hiddenPill: false });
  await context.close();
});

test('the policy is really applied: an inline script on the page is refused', async () => {
  const { page, context } = await openPage(pages.browser, `${pages.server.base}/index.html`);
  const ran = await page.evaluate(async () => {
    window.__inline = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.append(s);
    await new Promise((r) => setTimeout(r, 50));
    return { inline: window.__inline, refused: window.__csp.some((v) => v.startsWith('script-src')) };
  });
  assert.deepEqual(ran, { inline: false, refused: true });
  await context.close();
});
