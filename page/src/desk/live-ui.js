// The desk page's entry. It builds the page's outside world once (clock, timers, the local
// store on localStorage, the relay client bound to the configured relay, the host bridge, the
// document and its address) and starts the page controller on it. The controller itself is
// controller.js, so tests build one on a world of their own; importing this module outside a
// page (node) starts nothing.
//
// The names below are bound to the controller of the running page.

import { createController } from './controller.js';
import { fetchAfter, listen, online, post, relayBase } from './relay.js';
import { localStore } from './store.js';

export { KEEP_ITEMS, KEEP_LOCAL } from './copy.js';
export { APPLIED_MS, NO_HEAD_KEY, PRESENCE_HEAD_MS, PRESENCE_TRADER_MS } from './controller.js';
export { HEADS, MIDI_KEY, logKey, memberKey, movedKey, noteKey } from './store.js';

/**
 * @typedef {import('./controller.js').World} World
 * @typedef {import('./controller.js').Controller} Controller
 */

/** @type {any} */
const g = globalThis;

/**
 * The outside world of the page as it runs in the app.
 * @returns {World}
 */
export function makeWorld() {
  /** @type {import('../../desktop/bridge.js').Desktop|undefined} */
  const desktop = g.tarvelDesktop;
  const io = { base: relayBase() };
  let storage = null;
  try {
    storage = g.localStorage ?? null;
  } catch {
    // a web view that refuses storage: reads give fallbacks, writes are refused
  }
  /** @type {World['on']} */
  const on = (event, fn) => {
    if (event === 'visible') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') fn();
      });
    } else {
      window.addEventListener(event, fn);
    }
  };
  return {
    now: () => Date.now(),
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    clearTimeout: (id) => g.clearTimeout(id),
    setInterval: (fn, ms) => g.setInterval(fn, ms),
    clearInterval: (id) => g.clearInterval(id),
    store: localStore(storage),
    relay: {
      post: (channel, envelope) => post(channel, envelope, io),
      fetchAfter: (channel, after) => fetchAfter(channel, after, io),
      online: (channel, member) => online(channel, member, io),
      listen: (channel, handlers) => listen(channel, handlers, io),
      use: (base) => {
        io.base = base;
      },
    },
    defaultRelay: relayBase(),
    desktop,
    site: desktop ? desktop.site : '',
    document,
    location: window.location,
    on,
    clipboard: g.navigator?.clipboard ?? null,
  };
}

/** @type {Controller|null} */
let running = null;

/** The page state of the running page (null before it starts). */
/** @type {import('./controller.js').PageState|null} */
export let S = null;
/** The host bridge, as the page found it. */
/** @type {import('../../desktop/bridge.js').Desktop|undefined} */
export let DESKTOP;

/** @returns {Controller} */
function current() {
  if (!running) throw new Error('The desk page has not started.');
  return running;
}

/**
 * Starts the page controller on a world (the app's own by default) and opens the view of the
 * page address.
 * @param {World} [world]
 */
export function start(world = makeWorld()) {
  running = createController(world);
  S = running.S;
  DESKTOP = world.desktop;
  running.route();
  return running;
}

export const store = {
  /** @param {string} key @param {any} fallback */
  get: (key, fallback) => current().store.get(key, fallback),
  /** @param {string} key @param {any} value */
  put: (key, value) => current().store.put(key, value),
  /** @param {string} key @param {any} value */
  set: (key, value) => current().store.set(key, value),
};
/** @param {string} channel */
export const headView = (channel) => current().headView(channel);
/** @param {string} invite */
export const traderView = (invite) => current().traderView(invite);
export const startView = () => current().startView();
/** @param {Record<string, any>|null} member the current member record, none at a first join */
export const askName = (member) => current().askName(member);
export const boot = () => current().boot();
/** @param {any} records */
export const ingest = (records) => current().ingest(records);
/** @param {number} q @param {number} [ms] */
export const applied = (q, ms) => current().applied(q, ms);
/** @param {object} payload @param {boolean} signed */
export const send = (payload, signed) => current().send(payload, signed);
/** @param {object} payload */
export const headSend = (payload) => current().headSend(payload);
export const afterChange = () => current().afterChange();
/** What the page's audio is doing (its state, how it started, the latest tones). */
export const soundReport = () => current().sound.report();
/** @param {string|null} message */
export const showError = (message) => current().showError(message);
/** @param {string} text */
export const lost = (text) => current().lost(text);
/** @param {string|Uint8Array} data @param {string} name @param {string} [type] */
export const download = (data, name, type) => current().download(data, name, type);

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
