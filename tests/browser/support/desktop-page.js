// Serves page/ on loopback the way the host does (same content security policy) and gives each
// page a recording stand-in for the host's page interface, window.__lumoraShell.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = process.env.LUMORA_SOURCE_DIR || path.resolve(here, '../../..');
export const PAGE_ROOT = path.join(SOURCE, 'page');

/** The relay base in the source copy of desktop/config.js, and the site origin it implies. */
export async function configuredRelay() {
  const src = await fs.readFile(path.join(PAGE_ROOT, 'desktop/config.js'), 'utf8');
  const m = /globalThis\.TARVEL_RELAY = ("[^"]*");/.exec(src);
  if (!m) throw new Error('desktop/config.js does not set TARVEL_RELAY');
  const relay = JSON.parse(m[1]);
  return { relay, site: new URL(relay).origin };
}

export function policy(site, more = []) {
  return [
    "base-uri 'none'",
    `connect-src 'self' ${[site, ...more].join(' ')}`,
    "default-src 'self'",
    "font-src 'self'",
    "form-action 'none'",
    "frame-src 'none'",
    "img-src 'self' data:",
    "media-src 'none'",
    "object-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "worker-src 'none'",
  ].join('; ');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/**
 * A static server for page/ on 127.0.0.1 and a free port. With `relay` (a relay base, or a
 * function giving it at each request, for a relay started after the server), the page is set
 * up for that relay instead of the built-in one: desktop/config.js names it and the content
 * security policy lets the page reach its origin, as a build for that relay would.
 * `connect` names more origins the policy allows, as the host adds the relays the person approved.
 * @param {{ relay?: string | (() => string), connect?: () => string[] }} [options]
 */
export async function servePages({ relay, connect = () => [] } = {}) {
  const builtIn = (await configuredRelay()).site;
  const relayNow = () => (typeof relay === 'function' ? relay() : relay);
  const root = path.resolve(PAGE_ROOT);
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url || '/', 'http://x');
    const base = relayNow();
    const csp = policy(base ? new URL(base).origin : builtIn, connect());
    if (base && url.pathname === '/desktop/config.js') {
      res.writeHead(200, {
        'Content-Type': TYPES['.js'],
        'Content-Security-Policy': csp,
        'Cache-Control': 'no-store',
      });
      res.end(`globalThis.TARVEL_RELAY = ${JSON.stringify(base)};\n`);
      return;
    }
    const file = path.resolve(root, '.' + decodeURIComponent(url.pathname));
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': csp,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': csp }).end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    base: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launch() {
  const args = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });
}

/**
 * Runs in the page before any of its scripts. It records every call, answers commands as told
 * through __fake.answers ({ value }, { error } or { hold: true }) and lets a test fire host events.
 * Arguments and payloads pass through JSON, as they do on the real command channel, where bytes
 * reach the host as a list of byte values.
 */
function installFakeShell(withShell) {
  window.__csp = [];
  window.__unhandled = [];
  window.addEventListener('unhandledrejection', (e) => {
    window.__unhandled.push(String(e.reason));
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  if (!withShell) return;
  const calls = [];
  const listeners = {};
  const answers = {};
  const held = [];
  const bytesAsList = (_key, x) => (x instanceof Uint8Array ? Array.from(x) : x);
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v, bytesAsList)));
  const answer = (key) => {
    const a = answers[key];
    if (a && a.hold) {
      return new Promise((resolve, reject) => held.push({ key, resolve, reject }));
    }
    if (a && 'error' in a) return Promise.reject(a.error);
    return Promise.resolve(a ? a.value : null);
  };
  window.__fake = {
    calls,
    listeners,
    answers,
    held,
    fire(event, payload) {
      for (const h of listeners[event] || []) h(copy(payload));
    },
    release(key, value) {
      const i = held.findIndex((h) => h.key === key);
      if (i >= 0) held.splice(i, 1)[0].resolve(value);
    },
  };
  window.__lumoraShell = {
    invoke(cmd, args) {
      calls.push({ kind: 'invoke', cmd, args: copy(args) });
      return answer(cmd);
    },
    emit(label, event, payload) {
      calls.push({ kind: 'emit', label, event, payload: copy(payload) });
      return answer('emit:' + event);
    },
    listen(event, handler) {
      calls.push({ kind: 'listen', event });
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    },
  };
}

/**
 * A fresh page on one of the served files, with or without the stand-in shell.
 * @param {import('playwright-core').Browser} browser
 */
export async function openPage(
  browser,
  url,
  { shell = true, viewport, reducedMotion, before } = {},
) {
  const context = await browser.newContext({ viewport, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(installFakeShell, shell);
  if (before) await before(page);
  await page.goto(url);
  return { page, context, errors };
}

/** Every recorded call of the stand-in shell, in order. */
export const calls = (page) => page.evaluate(() => window.__fake.calls);

/** Forgets what was recorded so far. */
export const clearCalls = (page) => page.evaluate(() => window.__fake.calls.splice(0));

/**
 * The page set served and one browser for a whole test file, both closed when the file ends.
 * Read `server` and `browser` inside tests, once the hooks have run.
 * @returns {{ server: any, browser: any }}
 */
export function usePages() {
  const pages = { server: null, browser: null };
  before(async () => {
    pages.server = await servePages();
    pages.browser = await launch();
  });
  after(async () => {
    await pages.browser?.close();
    await pages.server?.close();
  });
  return pages;
}
