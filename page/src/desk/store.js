// The local store: a persistent string key-value store private to the app (the web view's
// localStorage), every value JSON text. Reads never fail (damage reads as the fallback); a
// refused write says so and leaves the value stored before as it was.

import { isObject } from './util.js';

/**
 * @typedef {object} Store
 * @property {(key: string, fallback: any) => any} get the parsed value, or the fallback
 * @property {(key: string, value: any) => boolean} put true when written
 * @property {(key: string, value: any) => void} set put, with the result ignored
 * @property {(key: string) => void} remove drops a key (only a trader's dismissed move note)
 *
 * @typedef {{ getItem(key: string): string|null, setItem(key: string, text: string): void,
 *             removeItem(key: string): void }} Storage
 */

/** Every desk this app heads: channel → head entry. */
export const HEADS = 'lumora.heads';
/** The MIDI controller mappings, by device name. */
export const MIDI_KEY = 'lumora.midi';

/** This app's trader on a desk: `id`, `name`, `location`, `sign`, `box`. @param {string} channel */
export const memberKey = (channel) => 'lumora.member.' + channel;
/** This app's copy of a desk. @param {string} channel */
export const logKey = (channel) => 'lumora.log.' + channel;
/** The desk code a trader followed a desk to. @param {string} channel */
export const movedKey = (channel) => 'lumora.moved.' + channel;
/** How the head orders the answers grid of a desk. @param {string} channel */
export const orderKey = (channel) => 'lumora.order.' + channel;
/** Tells the trader screen on a new channel that it followed a move. @param {string} channel */
export const noteKey = (channel) => 'lumora.note.' + channel;

/**
 * The store over a Storage; with none (the web view refused it) every read gives the fallback
 * and every write is refused.
 * @param {Storage|null|undefined} storage
 * @returns {Store}
 */
export function localStore(storage) {
  /** @type {Store['put']} */
  const put = (key, value) => {
    let text;
    try {
      text = JSON.stringify(value);
    } catch {
      return false;
    }
    if (typeof text !== 'string' || !storage) return false;
    try {
      storage.setItem(key, text);
      return true;
    } catch {
      // full or blocked: the browser keeps the old value
      return false;
    }
  };
  return {
    get(key, fallback) {
      try {
        const text = storage ? storage.getItem(key) : null;
        return text === null ? fallback : JSON.parse(text);
      } catch {
        return fallback;
      }
    },
    put,
    set(key, value) {
      put(key, value);
    },
    remove(key) {
      try {
        storage?.removeItem(key);
      } catch {
        // nothing else depends on it going
      }
    },
  };
}

/**
 * The heads map; anything damaged into another form reads as empty.
 * @param {Pick<Store, 'get'>} store
 * @returns {Record<string, any>}
 */
export function readHeads(store) {
  const heads = store.get(HEADS, {});
  return isObject(heads) ? heads : {};
}

/**
 * The head entry of a channel, or null. Only the map's own entries count, so a fragment such as
 * `head=__proto__` finds nothing.
 * @param {Record<string, any>} heads
 * @param {unknown} channel
 * @returns {Record<string, any>|null}
 */
export function headEntry(heads, channel) {
  if (typeof channel !== 'string' || !Object.hasOwn(heads, channel)) return null;
  const entry = heads[channel];
  return isObject(entry) ? entry : null;
}

/**
 * Stores one head entry, keeping every other one. False when the store refused it.
 * @param {Store} store
 * @param {string} channel
 * @param {Record<string, any>} entry
 */
export function putHead(store, channel, entry) {
  const heads = { ...readHeads(store), [channel]: entry };
  return store.put(HEADS, heads);
}
