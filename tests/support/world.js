// A page world for running the page controller in node: fake time, a memory store, a relay over
// a sealed desk's records (or none), no document. Every call is recorded, so a test can tell
// what the page asked of its outside world and in which order.
import { fakeClock } from './clock.js';
import { memoryStore } from './store.js';

/**
 * A relay holding the records of a sealed desk (see desk.js): posts are numbered onto the
 * desk's records, reads answer from them. `hold` makes every post wait until the test lets it
 * go; `failReads` makes reads fail as an unreachable relay does.
 * @param {any} [desk] a sealedDesk, or none for a relay with no records
 * @param {{ now?: () => number }} [options]
 */
export function fakeRelay(desk, { now = () => 0 } = {}) {
  const relay = {
    posts: [],
    reads: [],
    /** Every relay base the page bound the client to, in order. */
    bases: [],
    presence: [],
    /** The listener's handlers, once the page follows the channel. */
    handlers: null,
    retries: 0,
    failReads: false,
    failPresence: false,
    /** When set, posts wait: each is an entry { envelope, resolve(), reject(err) }. */
    hold: false,
    held: [],
    async post(channel, envelope) {
      relay.posts.push({ channel, envelope });
      if (relay.hold) {
        await new Promise((resolve, reject) => relay.held.push({ envelope, resolve, reject }));
      }
      if (!desk) throw new Error('The relay did not answer.');
      return { q: desk.postSealed(envelope, now()).q };
    },
    async fetchAfter(channel, after) {
      relay.reads.push({ channel, after });
      if (relay.failReads || !desk) throw new Error('The relay did not answer.');
      const records = desk.records.filter((r) => r.q > after);
      return { records, last: desk.records.length ? desk.records.at(-1).q : 0 };
    },
    async online(channel, member) {
      relay.presence.push({ channel, member });
      if (relay.failPresence) throw new Error('The relay did not answer.');
      return { online: member ? { [member]: now() } : {} };
    },
    use(base) {
      relay.bases.push(base);
    },
    listen(channel, handlers) {
      relay.handlers = handlers;
      handlers.onStatus({ state: 'connecting', attempt: 0, retryAt: null, lastOk: null, code: null });
      return {
        stop() {},
        retryNow() {
          relay.retries += 1;
        },
      };
    },
  };
  return relay;
}

/**
 * @param {{ desk?: any, store?: any, hash?: string, desktop?: any, site?: string }} [options]
 */
export function fakeWorld({ desk, store = memoryStore(), hash = '', desktop, site = 'https://tarvel.example' } = {}) {
  const defaultRelay = site + '/api/desk';
  const clock = fakeClock();
  const relay = fakeRelay(desk, { now: clock.now });
  const listeners = {};
  let current = hash && !hash.startsWith('#') ? '#' + hash : hash;
  const location = {
    /** Every fragment the page moved to, in order. */
    visited: [],
    reloads: 0,
    get hash() {
      return current;
    },
    set hash(v) {
      current = String(v).startsWith('#') ? String(v) : '#' + v;
      location.visited.push(current);
    },
    reload() {
      location.reloads += 1;
    },
  };
  const world = {
    clock,
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    store,
    relay,
    desktop,
    site,
    defaultRelay,
    document: null,
    location,
    on(event, fn) {
      (listeners[event] ||= []).push(fn);
    },
    /** Fires a page event the world reports ('hashchange', 'online', 'visible'). */
    fire(event) {
      for (const fn of listeners[event] || []) fn();
    },
    clipboard: null,
  };
  return world;
}
