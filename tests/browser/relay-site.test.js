// The relay's own pages: the landing page of its invite links (its bytes and policy, the
// "Open in Lumora" link it builds in Chromium from the fragment, which never reaches the relay)
// and the pages of the app's site links, which never answer with an API error.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startRelay } from '../../relay/test/harness.js';
import { launch } from './support/desktop-page.js';

const POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const INVITE = 'AbCdEf0123456789-_abcdef.' + 'Bx'.repeat(43);

let relay, browser, site;
before(async () => {
  relay = await startRelay();
  site = `http://127.0.0.1:${relay.port}`;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await relay?.close();
});

describe('the relay\'s pages', () => {
  test('the landing page, its script and style come with their own strict policy and nothing from elsewhere', async () => {
    for (const [path, type] of [
      ['/lab/desk-live', 'text/html; charset=utf-8'],
      ['/lab/desk-live?from=mail', 'text/html; charset=utf-8'],
      ['/lab/desk-live.js', 'text/javascript; charset=utf-8'],
      ['/lab/site.css', 'text/css; charset=utf-8'],
      ['/', 'text/html; charset=utf-8'],
      ['/lumora', 'text/html; charset=utf-8'],
      ['/halvik', 'text/html; charset=utf-8'],
    ]) {
      const res = await fetch(site + path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers.get('content-type'), type, path);
      assert.equal(res.headers.get('content-security-policy'), POLICY, path);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff', path);
      assert.equal(res.headers.get('referrer-policy'), 'no-referrer', path);
      const body = await res.text();
      // every address in a page is its own (relative) or the app's scheme
      for (const m of body.matchAll(/(?:src|href)="([^"]*)"/g)) {
        assert.match(m[1], /^(?:lumora:\/\/join\/|[a-z][a-z./-]*$)/, `${path}: ${m[1]}`);
      }
      assert.doesNotMatch(body, /https?:\/\//, path);
    }
    const page = await (await fetch(site + '/lab/desk-live')).text();
    assert.match(page, /<title>Join a desk in Lumora<\/title>/);
    assert.match(page, />Open in Lumora<\/a>/);
    assert.match(page, /sudo apt install/);

    const api = await fetch(site + '/lab/other');
    assert.equal(api.status, 400);
    assert.equal((await api.json()).error, 'unknown path');
    const posted = await fetch(site + '/lab/desk-live', { method: 'POST', body: 'x' });
    assert.equal(posted.status, 400);
  });

  test('"Open in Lumora" carries the invite from the fragment, which no request names', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const requests = [];
    const violations = [];
    context.on('request', (r) => requests.push(r.url()));
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    await page.goto(`${site}/lab/desk-live#join=${INVITE}`);
    const open = page.getByRole('link', { name: 'Open in Lumora' });
    await open.waitFor();
    await page.waitForFunction((want) => document.getElementById('open')?.getAttribute('href') === want,
      `lumora://join-local/127.0.0.1:${relay.port}#${INVITE}`);
    assert.deepEqual(requests.sort(), [`${site}/lab/desk-live`, `${site}/lab/desk-live.js`, `${site}/lab/site.css`].sort());
    for (const url of requests) assert.equal(url.includes(INVITE.slice(0, 12)), false, url);
    assert.deepEqual(violations, []);

    // a link without an invite says so instead of offering an empty join
    await page.goto(`${site}/lab/desk-live#join=`);
    await page.locator('#missing').waitFor();
    assert.equal(await open.isVisible(), false);
    await context.close();
  });
});
