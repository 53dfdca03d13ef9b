// The desk page's entry. It builds the page's outside world once (clock, timers, the local
// store on localStorage, the relay client bound to the configured relay, the host bridge, the
// document and its address) and starts the page controller on it. The controller itself is
// controller.js, so tests build one on a world of their own; importing this module outside a
// page (node) starts nothing. Tests and benchmarks in a page read and drive it through `port`.

import { createController } from './controller.js';
import { fetchAfter, listen, online, post, relayBase } from './relay.js';
import { localStore } from './store.js';

import { consoleTick, openedConsole } from './ui/writers/console.js';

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
function makeWorld() {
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
  running.route();
  return running;
}

/**
 * @typedef {object} TestPort what tests and benchmarks read and drive the running page by
 * @property {import('./controller.js').PageState|null} state the desk state (null before start)
 * @property {(payload: object) => Promise<any>} headSend seals, signs and posts a head event
 * @property {(q: number, ms?: number) => Promise<boolean>} applied true once record q is applied here
 * @property {() => void} afterChange redraws the open view after the state was changed in place
 * @property {(now?: number) => void} tick one tick of the open console's clock
 * @property {() => boolean} consoleSound whether the open console's sound is on
 * @property {() => any} soundReport what the page's audio is doing
 * @property {(member: Record<string, any>|null) => void} askName opens the name form
 * @property {(text: string) => void} lost adds a lost send on the console
 * @property {(message: string|null) => void} showError shows (or clears) the view's error line
 */

/** @type {TestPort} */
export const port = {
  get state() {
    return running ? running.S : null;
  },
  headSend: (payload) => current().headSend(payload),
  applied: (q, ms) => current().applied(q, ms),
  afterChange: () => current().afterChange(),
  tick: (now) => {
    const c = openedConsole();
    if (c) consoleTick(c, now ?? Date.now());
  },
  consoleSound: () => !!openedConsole()?.sound.on,
  soundReport: () => current().sound.report(),
  askName: (member) => current().askName(member),
  lost: (text) => current().lost(text),
  showError: (message) => current().showError(message),
};

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
