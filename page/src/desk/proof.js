// What the replay of a desk copy's held records proved, saved with the copy: the live desk the
// replay ended with, bound by one digest to the base it started from, to exactly those records,
// to this desk's channel and head key, and to the version of the replay rules. A start whose
// stored copy still matches takes that desk instead of opening and verifying every record
// again; anything that does not match (other records, other rules, damage) is replayed in full.
// The proof is trusted as the stored base is: both come from this app's own store.

import { RULES, isItemId } from './live.js';
import { hex } from './kasa.js';
import { isObject } from './util.js';

/**
 * @typedef {import('./live.js').Live} Live
 * @typedef {import('./kasa.js').DeskKeys} DeskKeys
 * @typedef {{ rules: number, count: number, first: number|null, last: number, digest: string,
 *             live: any }} Proof
 * @typedef {{ base: Live, live: Live, records: any[], keys?: DeskKeys, publicKey?: any }} Provable
 */

// Records are digested in runs by sequence number, so a save after a batch digests again only
// the run that grew and the run a fold cut into.
const RUN = 64;

const encoder = new TextEncoder();


/**
 * @param {string} text
 * @returns {Promise<Uint8Array>}
 */
async function digestText(text) {
  return new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(text)));
}

// Digests of runs of held records, by the run's first record. A run is the same while its first
// and last record and its length are: held records are only taken off the front and added at
// the end, never changed. Should that ever fail, the saved digest no longer matches what is
// stored and the next start replays in full; nothing worse.
/** @type {WeakMap<object, { end: object, n: number, digest: Promise<Uint8Array> }>} */
const runs = new WeakMap();

/**
 * @param {any[]} records held records, each with an integer `q`, in increasing order
 * @returns {Promise<Uint8Array>[]}
 */
function runDigests(records) {
  const out = [];
  for (let s = 0; s < records.length;) {
    const run = Math.floor(records[s].q / RUN);
    let e = s + 1;
    while (e < records.length && Math.floor(records[e].q / RUN) === run) e++;
    const first = records[s];
    const end = records[e - 1];
    let known = runs.get(first);
    if (!known || known.end !== end || known.n !== e - s) {
      known = { end, n: e - s, digest: digestText(JSON.stringify(records.slice(s, e))) };
      runs.set(first, known);
    }
    out.push(known.digest);
    s = e;
  }
  return out;
}

// The base's digest, kept while the base stays as it was: it changes only by folding, which
// always raises its `last`, and by trimming, which gives it a new items list.
/** @type {WeakMap<Live, { last: number, items: any[], n: number, digest: Promise<Uint8Array> }>} */
const bases = new WeakMap();

/**
 * @param {Live} base
 * @returns {Promise<Uint8Array>}
 */
function baseDigest(base) {
  const items = base.desk.items;
  const known = bases.get(base);
  if (known && known.last === base.last && known.items === items && known.n === items.length) {
    return known.digest;
  }
  // The text the store gets for the base.
  const digest = digestText(JSON.stringify({ ...base, removed: [...base.removed] }));
  bases.set(base, { last: base.last, items, n: items.length, digest });
  return digest;
}

/**
 * The one digest over everything the proof stands on.
 * @param {string} channel
 * @param {string} publicKey
 * @param {Promise<Uint8Array>} base digest of the stored base's text
 * @param {Promise<Uint8Array>} live digest of the proof's live desk's text
 * @param {any[]} records
 * @returns {Promise<string>}
 */
async function copyDigest(channel, publicKey, base, live, records) {
  const parts = await Promise.all([base, live, ...runDigests(records)]);
  const head = encoder.encode(JSON.stringify(['lumora.copy', RULES, channel, publicKey, records.length]));
  const all = new Uint8Array(head.length + 32 * parts.length);
  all.set(head);
  parts.forEach((p, i) => all.set(p, head.length + 32 * i));
  return hex(new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', all)));
}

/**
 * Whether the records are exactly what a replay onto a base with this `last` consumes and
 * holds, with no hole in front (a start fills a hole from the relay first).
 * @param {any} after the base's `last`
 * @param {any} records
 * @returns {records is any[]}
 */
function heldInOrder(after, records) {
  if (!Number.isInteger(after) || !Array.isArray(records)) return false;
  if (records.length && (!isObject(records[0]) || records[0].q !== after + 1)) return false;
  let last = after;
  for (const r of records) {
    if (!isObject(r) || !Number.isInteger(r.q) || !(r.q > last) || !Number.isFinite(r.ts)) {
      return false;
    }
    last = r.q;
  }
  return true;
}

/**
 * Whether two JSON values are the same, key order included.
 * @param {any} a
 * @param {any} b
 * @returns {boolean}
 */
function same(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i] || !same(a[ka[i]], b[kb[i]])) return false;
  }
  return true;
}

// Most signals of a busy desk sit in the base unchanged, so the proof's desk names those by
// their place in the base's list instead of holding them twice: an entry of its items that is
// a number n is the base's item n.
/**
 * @param {any[]} baseItems
 * @param {any[]} items
 * @returns {any[]}
 */
function itemsAgainst(baseItems, items) {
  /** @type {Map<any, number>} */
  const at = new Map();
  baseItems.forEach((item, i) => {
    if (item && !at.has(item.id)) at.set(item.id, i);
  });
  return items.map((item) => {
    const i = item ? at.get(item.id) : undefined;
    return i !== undefined && same(baseItems[i], item) ? i : item;
  });
}

/**
 * The items of a stored proof's desk, each named base item put back; null when one is missing.
 * @param {any} baseItems
 * @param {any} items
 * @returns {any[]|null}
 */
function itemsFrom(baseItems, items) {
  if (!Array.isArray(baseItems) || !Array.isArray(items)) return null;
  const out = [];
  for (const item of items) {
    if (typeof item !== 'number') out.push(item);
    else if (Number.isInteger(item) && item >= 0 && item < baseItems.length) out.push(baseItems[item]);
    else return null;
  }
  return out;
}

/**
 * The live desk as a full replay of the held records onto the stored base gives it (this
 * copy's own item-id reservations left out, the trimming as the base holds it), in the form
 * the proof keeps.
 * @param {Live} base
 * @param {Live} live
 */
function replayed(base, live) {
  let reserved = base.reserved;
  for (const item of live.desk.items) {
    if (item && isItemId(item.id)) reserved = Math.max(reserved, Number(item.id.slice(1)));
  }
  const desk = { ...live.desk, items: itemsAgainst(base.desk.items, live.desk.items) };
  return { ...live, desk, removed: [...live.removed], reserved, trimmed: base.trimmed };
}

/**
 * The live desk a stored copy's proof keeps, still sharing parts with the stored value (thaw
 * it), or null when it cannot be read. Whether the proof holds is `proofHolds`'s to say.
 * @param {any} stored
 * @returns {any}
 */
export function proofDesk(stored) {
  try {
    const live = stored.proof.live;
    const items = itemsFrom(stored.base.desk.items, live.desk.items);
    return items && { ...live, desk: { ...live.desk, items } };
  } catch {
    return null;
  }
}

/**
 * The proof to save with a desk copy, or null when the copy cannot carry one: no desk keys or
 * head key to bind it to, or held records a replay would not hold as they are.
 * @param {Provable} copy
 * @returns {Promise<Proof|null>}
 */
export async function makeProof(copy) {
  const { keys, publicKey, base, live, records } = copy;
  if (!keys || typeof keys.channel !== 'string' || typeof publicKey !== 'string') return null;
  if (!heldInOrder(base.last, records)) return null;
  const last = records.length ? records[records.length - 1].q : base.last;
  if (live.last !== last) return null;
  const desk = replayed(base, live);
  const digest = await copyDigest(keys.channel, publicKey, baseDigest(base),
    digestText(JSON.stringify(desk)), records);
  return { rules: RULES, count: records.length, first: records.length ? records[0].q : null, last,
    digest, live: desk };
}

/**
 * Whether a stored desk copy's proof holds for exactly its base and records, this desk and
 * these replay rules. Never fails: anything unreadable is false.
 * @param {any} stored the stored value, as read
 * @param {string} channel
 * @param {any} publicKey the desk's head public key
 * @returns {Promise<boolean>}
 */
export async function proofHolds(stored, channel, publicKey) {
  try {
    if (!isObject(stored) || !isObject(stored.base) || typeof publicKey !== 'string') return false;
    const { proof, records } = stored;
    if (!isObject(proof) || proof.rules !== RULES || typeof proof.digest !== 'string') return false;
    if (!isObject(proof.live) || !heldInOrder(stored.base.last, records)) return false;
    if (proof.count !== records.length) return false;
    const last = records.length ? records[records.length - 1].q : stored.base.last;
    const first = records.length ? records[0].q : null;
    if (proof.first !== first || proof.last !== last || proof.live.last !== last) return false;
    const digest = await copyDigest(channel, publicKey, digestText(JSON.stringify(stored.base)),
      digestText(JSON.stringify(proof.live)), records);
    return digest === proof.digest;
  } catch {
    return false;
  }
}
