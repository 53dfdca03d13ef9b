// The stored desk copy's tail: the records a save adds to a large copy go into a small value of
// their own under the copy's key and a part number, instead of the whole copy being written
// again. The copy's own value is written whole only now and then (when the tail grows long,
// the copy must fold to its budget, the store refuses a part, or the desk goes quiet), and
// each whole write starts a new tail.
//
// Each value is written in one store write, and every part names the value it follows (the
// copy's `tail.gen` for the first part, the part before for the others) and the record number
// it follows, so a start reads the copy's value and then parts only while they chain on: a
// part that is missing, damaged, left from an older whole write or written by older code ends
// the tail there, and the desk loads as it stood at the last part that chains (the relay then
// gives the rest). Older code reads the copy's own value and never the parts.

import { isObject } from './util.js';

/** Copies whose stored text is smaller than this are written whole on every save. */
export const TAIL_FROM = 64_000;
/** The most parts a tail has before the copy is written whole. */
export const TAIL_PARTS = 48;
/** The most characters a tail holds before the copy is written whole. */
export const TAIL_CHARS = 160_000;

/**
 * @typedef {{ get: (key: string, fallback: any) => any, put: (key: string, value: any) => boolean,
 *             remove?: (key: string) => void }} Store
 * What this page load knows the store holds under a copy's key.
 * @typedef {{ gen: string, id: string, parts: number, chars: number, tailChars: number,
 *             base: object, baseLast: number, held: number, lastRec: any, swept: boolean }} Tail
 */

/** The store key of part n of the copy under `key`. @param {string} key @param {number} n */
export const partKey = (key, n) => `${key}.${n}`;

/** @type {WeakMap<object, Map<string, Tail>>} */
const known = new WeakMap();

/**
 * What this page load knows is stored under `key`, or null when the copy must be written whole.
 * @param {Store} store
 * @param {string} key
 * @returns {Tail|null}
 */
export function tailOf(store, key) {
  return known.get(store)?.get(key) ?? null;
}

/**
 * @param {Store} store
 * @param {string} key
 * @param {Tail|null} tail
 */
export function setTail(store, key, tail) {
  let byKey = known.get(store);
  if (!byKey) {
    byKey = new Map();
    known.set(store, byKey);
  }
  if (tail) byKey.set(key, tail);
  else byKey.delete(key);
}

/** A fresh name for a whole write or a part: only needs to differ from the ones before it. */
export function freshId() {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** @param {any} r */
const hasQ = (r) => isObject(r) && Number.isInteger(r.q);

/**
 * The parts that chain on from a stored copy's value, in order; empty for a value without a
 * tail (older code's, or one written whole with none yet).
 * @param {Store} store
 * @param {string} key
 * @param {any} stored the copy's value as read
 * @returns {{ records: any[], base: number, id: string }[]}
 */
export function readParts(store, key, stored) {
  const gen = isObject(stored) && isObject(stored.tail) ? stored.tail.gen : null;
  if (typeof gen !== 'string' || !Array.isArray(stored.records)) return [];
  const recs = stored.records;
  let last = recs.length && hasQ(recs[recs.length - 1]) ? recs[recs.length - 1].q :
    (isObject(stored.base) && Number.isInteger(stored.base.last) ? stored.base.last : 0);
  let prev = gen;
  const out = [];
  for (let n = 1; n <= TAIL_PARTS; n++) {
    let part;
    try {
      part = store.get(partKey(key, n), null);
    } catch {
      break;
    }
    if (!isObject(part) || part.prev !== prev || typeof part.id !== 'string' || part.after !== last) break;
    if (!Array.isArray(part.records) || !Number.isInteger(part.base)) break;
    let q = last;
    const fine = part.records.every((r) => hasQ(r) && r.q > q && ((q = r.q), true));
    if (!fine) break;
    out.push({ records: part.records, base: part.base, id: part.id });
    last = q;
    prev = part.id;
  }
  return out;
}

/**
 * Writes the next part of a tail: the records added since the last write and the base's `last`
 * after this save's folding. False when the store refuses it (the tail stays as it was).
 * @param {Store} store
 * @param {string} key
 * @param {Tail} tail updated when the part is written
 * @param {any[]} records
 * @param {number} after the record number the part follows
 * @param {number} baseLast
 * @param {number} chars the characters the part takes (measured by the caller)
 */
export function writePart(store, key, tail, records, after, baseLast, chars) {
  const id = freshId();
  const n = tail.parts + 1;
  let ok = false;
  try {
    ok = store.put(partKey(key, n), { prev: tail.id, id, after, base: baseLast, records }) === true;
  } catch {
    ok = false;
  }
  if (!ok) return false;
  tail.id = id;
  tail.parts = n;
  tail.chars += chars;
  tail.tailChars += chars;
  return true;
}

/**
 * Takes away the parts left under `key` after a whole write; they no longer chain on, so this
 * only gives their room back.
 * @param {Store} store
 * @param {string} key
 * @param {number} upTo the highest part number that may be stored
 */
export function sweepParts(store, key, upTo) {
  if (typeof store.remove !== 'function') return;
  for (let n = 1; n <= upTo; n++) {
    try {
      store.remove(partKey(key, n));
    } catch {
      // left behind; it never chains on
    }
  }
}
