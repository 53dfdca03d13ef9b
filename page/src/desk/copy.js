// This copy's stored desk: the newest relay records, still sealed, on top of a base that is
// the desk as it stood just before the first of them. Replaying the held records onto the
// base gives the live desk. Storage, the relay read and the local time are passed in.

import { checkBoard, isOpen } from './signal.js';
import { cleanPolicy } from './limits.js';
import { isKey, isPoint, openRecord } from './kasa.js';
import { LIMITS, apply, cleanText, emptyLive, isItemId, isTraderId, openAll } from './live.js';
import { makeProof, proofDesk, proofHolds } from './proof.js';
import { NONCE, isCount, isObject } from './util.js';
import { TAIL_CHARS, TAIL_FROM, TAIL_PARTS, freshId, readParts, setTail, sweepParts, tailOf, writePart } from './copy-tail.js';

/**
 * @typedef {import('./live.js').Live} Live
 * @typedef {import('./live.js').OpenedRecord} OpenedRecord
 * @typedef {import('./kasa.js').DeskKeys} DeskKeys
 * @typedef {{ base: Live, live: Live, records: any[], opened: (OpenedRecord|null|undefined)[],
 *             storeFull: boolean, keys?: DeskKeys, publicKey?: any }} DeskCopy
 * `opened` runs parallel to `records`: a record's opened form, null for one that did not open,
 * or undefined for one not opened yet (a start that took the stored proof opens none; folding
 * opens what it takes, with `keys` and `publicKey`). With those two the saved copy also
 * carries its proof.
 * @typedef {{ get: (key: string, fallback: any) => any, put: (key: string, value: any) => boolean }} Store
 * @typedef {(after: number) => Promise<{ records: any[], last: number }>} FetchAfter
 */

/** The most sealed records held after a save. */
export const KEEP_LOCAL = 3000;
/** The most signals the base keeps when records are folded into it. */
export const KEEP_ITEMS = 5000;
/**
 * The most characters one desk copy takes in the store, folded down to after every save. The
 * web view's store holds about 5,240,000 characters for all of this app; a copy that took as
 * much as its sender could make it take would leave no room for the desk a move goes to, or
 * for a second desk.
 */
export const COPY_BUDGET = 1_500_000;

// Characters each held record takes in the stored text, measured once per record.
/** @type {WeakMap<object, number>} */
const recordChars = new WeakMap();

/** @param {any} rec */
function charsOf(rec) {
  if (!isObject(rec)) return 8;
  let n = recordChars.get(rec);
  if (n === undefined) {
    n = JSON.stringify(rec).length + 1;
    recordChars.set(rec, n);
  }
  return n;
}

// The characters of a stored base, measured again only once folding has moved it on.
/** @type {WeakMap<object, { last: number, n: number }>} */
const baseSizes = new WeakMap();

/** @param {Live} base */
function baseChars(base) {
  const known = baseSizes.get(base);
  if (known && known.last === base.last) return known.n;
  const n = JSON.stringify(storable(base)).length;
  baseSizes.set(base, { last: base.last, n });
  return n;
}

/**
 * How many of the oldest held records must go into the base so that the copy, base and proof
 * included, fits its budget; 0 when it fits. A copy over its budget is folded to nine tenths
 * of it, so that a full desk folds once in a while rather than on every save.
 * @param {DeskCopy} copy
 * @param {number} fixed the characters of everything but the records
 * @param {number} budget
 * @returns {{ n: number, total: number }} how many to fold, and the characters now
 */
function overBudget(copy, fixed, budget) {
  let total = fixed;
  for (const r of copy.records) total += charsOf(r);
  if (total <= budget) return { n: 0, total };
  const target = Math.floor(budget * 0.9);
  let n = 0;
  let left = total;
  while (left > target && n < copy.records.length - 1) left -= charsOf(copy.records[n++]);
  return { n, total };
}

/**
 * The live desk as it goes into the store's JSON text: `removed` as a list. Shares parts with
 * the live desk, so it is only for writing out.
 * @param {Live} live
 */
function storable(live) {
  return { ...live, removed: [...live.removed] };
}

/**
 * A deep copy of a live desk that is plain JSON, sharing nothing with it.
 * @param {Live} live
 * @returns {any}
 */
export function freeze(live) {
  return JSON.parse(JSON.stringify(storable(live)));
}

// A stored desk is read back only in the form replay builds: a field or an entry of any other
// form means the copy cannot be trusted (damaged, or written by someone else), and it is
// dropped whole for a catch-up from the relay rather than half used. Fields a copy stored
// before they existed take their empty values; values replay would have cleaned are cleaned.

const ANSWER_STATES = ['delivered', 'seen', 'done', 'cancelled'];

/**
 * Stops the checks below; thaw turns the failure into null.
 * @param {any} ok
 */
function need(ok) {
  if (!ok) throw new Error('not a desk as replay builds it');
}
// Sequence numbers are the relay's: replay takes any whole number above the last.
/** @param {any} v */
const isSeq = (v) => Number.isInteger(v) && v >= 0;
/** @param {any} v */
const isTime = (v) => typeof v === 'number' && Number.isFinite(v);
/** @param {any} v */
const isTimeOrNull = (v) => v === null || isTime(v);

/**
 * A list of entries, each checked (and cleaned in place) by `check`.
 * @param {any} v
 * @param {number} max
 * @param {(entry: any) => void} check
 */
function entries(v, max, check) {
  need(Array.isArray(v) && v.length <= max);
  v.forEach(check);
}

/** @param {any} s a board signal */
function checkSignal(s) {
  need(isObject(s) && typeof s.id === 'string' && typeof s.key === 'string' &&
    typeof s.colour === 'string' && typeof s.sticky === 'boolean');
  need(typeof s.label === 'string' && s.label === cleanText(s.label, 40));
}

/** @param {any} p a trader entry, on the desk or taken off it */
function checkTrader(p) {
  need(isObject(p) && isTraderId(p.id) && isTime(p.joined));
  p.name = cleanText(p.name, LIMITS.name);
  need(p.name !== '');
  p.location = cleanText(p.location, LIMITS.location);
  if (Object.hasOwn(p, 'key')) need(isKey(p.key));
  // Replay binds only a key-exchange key on the curve, and only with a signing key.
  if (Object.hasOwn(p, 'box') && !(Object.hasOwn(p, 'key') && isPoint(p.box))) delete p.box;
  // Record numbers kept per trader by replay; desks stored before them have none.
  if (Object.hasOwn(p, 'boundAt') && !(Object.hasOwn(p, 'key') && isSeq(p.boundAt))) delete p.boundAt;
  if (Object.hasOwn(p, 'jn') && !(Object.hasOwn(p, 'key') && isCount(p.jn))) delete p.jn;
  if (Object.hasOwn(p, 'renamedAt') && !isTime(p.renamedAt)) delete p.renamedAt;
}

/** @param {any} item */
function checkItem(item) {
  need(isObject(item) && isItemId(item.id) && isTraderId(item.person));
  need(typeof item.signal === 'string' && typeof item.from === 'string');
  if (Object.hasOwn(item, 'q')) need(isSeq(item.q) && item.q >= 1);
  const times = item.times;
  need(isObject(times) && isTime(times.sent));
  for (const state of ANSWER_STATES) {
    if (Object.hasOwn(times, state)) need(isTimeOrNull(times[state]));
  }
  if (Object.hasOwn(item, 'note')) item.note = cleanText(item.note, 300);
  if (Object.hasOwn(item, 'unverified')) need(typeof item.unverified === 'boolean');
}

/** @param {any} h a rule hit */
function checkHit(h) {
  need(isObject(h) && isSeq(h.q) && isTime(h.ts) && isTraderId(h.person));
  need(typeof h.unsigned === 'boolean' && (h.lot === null || isTime(h.lot)));
  need(h.action === 'closed' || h.action === 'warned');
  h.rule = cleanText(h.rule, 80);
  h.symbol = cleanText(h.symbol, 20);
}

/** @param {any} r a rejected answer or join */
function checkRejected(r) {
  need(isObject(r) && isSeq(r.q) && isTime(r.ts) && isTraderId(r.person));
  need(r.t === 'join' || r.t === 'mark');
}

/** @param {any} part a move part */
function checkPart(part) {
  need(isObject(part) && isKey(part.e));
  entries(part.to, 50, (x) => {
    need(isObject(x) && isTraderId(x.id) && typeof x.n === 'string' && NONCE.test(x.n));
    need(typeof x.c === 'string' && x.c.length < 400);
  });
}

/**
 * @param {any[]} list
 * @param {(x: any) => any} idOf
 */
function unique(list, idOf) {
  need(new Set(list.map(idOf)).size === list.length);
}

/**
 * Checks and cleans a deep copy of a stored desk in place; throws when it cannot be trusted.
 * @param {any} c
 */
function checkStored(c) {
  const desk = c.desk;
  need(checkBoard(desk.board).length === 0);
  desk.board.forEach(checkSignal);
  const esc = desk.escalation;
  need(isObject(esc) && isTime(esc.growMs) && isTime(esc.notifyMs) && esc.growMs > 0 &&
    esc.notifyMs >= esc.growMs);
  entries(desk.people, LIMITS.people, checkTrader);
  unique(desk.people, (p) => p.id);
  desk.items.forEach(checkItem);
  unique(desk.items, (i) => i.id);
  if (!Number.isInteger(desk.seq)) desk.seq = 0;

  need(typeof c.name === 'string');
  c.name = cleanText(c.name, LIMITS.name);
  need(isSeq(c.last) && isCount(c.reserved) && isCount(c.rejectedCount) && isCount(c.headLast));
  need(Array.isArray(c.removed) && c.removed.every(isTraderId));
  need(Array.isArray(c.refused) && c.refused.length <= 500 && c.refused.every(isTraderId));
  need(Array.isArray(c.former));
  c.former.forEach(checkTrader);
  need(isObject(c.policy));
  c.policy = cleanPolicy(c.policy);
  need(isTimeOrNull(c.policyAt) && isTimeOrNull(c.boardAt));
  entries(c.hits, 500, checkHit);
  entries(c.rejected, 50, checkRejected);
  entries(c.moving, 20, checkPart);
  if (c.moved !== null) {
    need(isObject(c.moved) && isSeq(c.moved.q) && isTime(c.moved.ts));
    need(Array.isArray(c.moved.parts) && c.moved.parts.length >= 1);
    entries(c.moved.parts, 20, checkPart);
  }
  need(isObject(c.trimmed) && isCount(c.trimmed.count) && isTimeOrNull(c.trimmed.at));
}

/**
 * A live desk from a stored one: a deep copy, fields it lacks taken from an empty desk.
 * @param {any} o
 * @returns {any}
 */
function revive(o) {
  const c = JSON.parse(JSON.stringify(o));
  const empty = /** @type {Record<string, any>} */ (emptyLive());
  for (const k of Object.keys(empty)) {
    if (!Object.hasOwn(c, k)) c[k] = k === 'removed' ? [] : empty[k];
  }
  return c;
}

/**
 * A live desk from a stored one, or null when it is not one as replay builds it.
 * @param {any} o
 * @returns {Live|null}
 */
export function thaw(o) {
  try {
    if (!isObject(o) || !Number.isInteger(o.last) || !isObject(o.desk)) return null;
    if (!Array.isArray(o.desk.items) || !Array.isArray(o.desk.people)) return null;
    if (checkBoard(o.desk.board).length) return null;
    const c = revive(o.removed instanceof Set ? { ...o, removed: [...o.removed] } : o);
    checkStored(c);
    c.removed = new Set(c.removed);
    return c;
  } catch {
    return null;
  }
}

/**
 * The same desk ready for a fresh channel: counting from 0, no move, no board yet there.
 * @param {Live} live
 * @returns {Live}
 */
export function carry(live) {
  const c = revive(storable(live));
  c.removed = new Set(c.removed);
  c.last = 0;
  c.moved = null;
  c.moving = [];
  c.boardAt = null;
  // Record numbers start again on the fresh channel: keys bound on the old one came first.
  for (const p of c.desk.people) if (Object.hasOwn(p, 'boundAt')) p.boundAt = 0;
  return c;
}

/**
 * Drops the items with these ids; how many went.
 * @param {Live} live
 * @param {string[]} ids
 * @param {number} at local time of the trimming
 * @returns {number}
 */
export function dropItems(live, ids, at) {
  const gone = new Set(ids);
  const before = live.desk.items.length;
  // A new list rather than splicing in place: replay's item index is kept per list.
  live.desk.items = live.desk.items.filter((i) => !gone.has(i.id));
  const n = before - live.desk.items.length;
  if (n > 0) {
    const count = live.trimmed && Number.isInteger(live.trimmed.count) ? live.trimmed.count : 0;
    live.trimmed = { count: count + n, at };
  }
  return n;
}

/** @param {any} item */
const sentOf = (item) => (item.times && Number.isFinite(item.times.sent) ? item.times.sent : 0);
/** @param {any} item */
const numberOf = (item) => (typeof item.id === 'string' ? Number(item.id.slice(1)) || 0 : 0);

/**
 * Drops the oldest closed items beyond `keep`; open items are never dropped.
 * @param {Live} live
 * @param {number} keep
 * @param {number} at local time of the trimming
 * @returns {string[]} the dropped ids
 */
export function trimItems(live, keep, at) {
  const extra = live.desk.items.length - keep;
  if (!(extra > 0)) return [];
  const ids = live.desk.items
    .filter((i) => !isOpen(i))
    .sort((a, b) => sentOf(a) - sentOf(b) || numberOf(a) - numberOf(b))
    .slice(0, extra)
    .map((i) => i.id);
  dropItems(live, ids, at);
  return ids;
}

/**
 * Opens the held records among the n oldest that are not opened yet, all at once.
 * @param {DeskCopy} copy
 * @param {number} n
 */
async function openOldest(copy, n) {
  const waiting = [];
  for (let i = 0; i < Math.min(n, copy.records.length); i++) {
    if (copy.opened[i] !== undefined) continue;
    if (!copy.keys) throw new Error('This desk copy holds records it cannot open.');
    const { keys, publicKey } = copy;
    const rec = copy.records[i];
    waiting.push((async () => {
      try {
        copy.opened[i] = (await openRecord(keys, publicKey, rec)) || null;
      } catch {
        copy.opened[i] = null;
      }
    })());
  }
  await Promise.all(waiting);
}

/**
 * Folds the n oldest held records into the base, trims the base to KEEP_ITEMS and drops the
 * same items from the live desk. True when any signal was trimmed. Opens first whichever of
 * those records are not opened yet.
 * @param {DeskCopy} copy
 * @param {number} n
 * @param {number} now local time
 * @returns {Promise<boolean>}
 */
export async function fold(copy, n, now) {
  await openOldest(copy, n);
  const records = copy.records.splice(0, n);
  const opened = copy.opened.splice(0, n);
  const base = copy.base;
  records.forEach((rec, i) => {
    const o = opened[i];
    if (o) apply(base, o);
    // Records that did not open are consumed too.
    const q = rec && rec.q;
    if (Number.isInteger(q) && q > base.last) base.last = q;
  });
  const ids = trimItems(base, KEEP_ITEMS, now);
  if (ids.length) dropItems(copy.live, ids, now);
  return ids.length > 0;
}

/**
 * @param {Store} store
 * @param {string} key
 * @param {any} value
 */
function put(store, key, value) {
  try {
    return store.put(key, value) === true;
  } catch {
    return false;
  }
}

/**
 * Where the records not yet stored start in the held records, when the store holds this very
 * copy as this page load last wrote or read it (same base, not folded since, nothing refused);
 * else -1, and the copy is written whole.
 * @param {DeskCopy} copy
 * @param {import('./copy-tail.js').Tail|null} tail
 */
function unstoredFrom(copy, tail) {
  if (!tail || copy.storeFull || copy.base !== tail.base || copy.base.last !== tail.baseLast) return -1;
  // Records are only added at the end, and taken off the front only by folding, which raises
  // the base's `last`: the stored ones are still the first `held`.
  if (tail.held === 0) return 0;
  return copy.records[tail.held - 1] === tail.lastRec ? tail.held : -1;
}

/**
 * Saves the desk copy under `key`, folding records into the base until the store takes it.
 * Sets `storeFull`; true when any folding trimmed a signal. A copy with its desk keys and head
 * key (`keys`, `publicKey`) is saved with the proof of its replay, which the next start takes
 * instead of replaying; the proof never costs the copy its place in the store: when not even
 * the smallest copy fits with it, the copy is written without.
 * A large copy that the store already holds as this page load left it gets only what changed,
 * as the next part of its tail (copy-tail.js); it is written whole when that will not do.
 * @param {DeskCopy} copy
 * @param {Store} store
 * @param {string} key
 * @param {number} now local time, for the trimming
 * @param {number} [budget] the most characters the copy may take (COPY_BUDGET)
 * @returns {Promise<boolean>}
 */
export async function persist(copy, store, key, now, budget = COPY_BUDGET) {
  const tail = tailOf(store, key);
  const from = unstoredFrom(copy, tail);
  const fresh = from >= 0 ? copy.records.slice(from) : [];
  let trimmed = false;
  if (copy.records.length > KEEP_LOCAL) {
    trimmed = (await fold(copy, copy.records.length - KEEP_LOCAL, now)) || trimmed;
  }
  if (tail && from >= 0) {
    if (!fresh.length && copy.base.last === tail.baseLast && tail.chars <= budget) return trimmed;
    let chars = 100;
    for (const r of fresh) chars += charsOf(r);
    const fits = tail.chars + chars <= budget && tail.chars + chars >= TAIL_FROM &&
      tail.parts < TAIL_PARTS && tail.tailChars + chars <= TAIL_CHARS;
    const after = tail.held ? tail.lastRec.q : tail.baseLast;
    if (fits && writePart(store, key, tail, fresh, after, copy.base.last, chars)) {
      copy.storeFull = false;
      tail.baseLast = copy.base.last;
      tail.held = copy.records.length;
      tail.lastRec = copy.records.length ? copy.records[copy.records.length - 1] : null;
      return trimmed;
    }
  }
  return (await writeWhole(copy, store, key, now, budget)) || trimmed;
}

/**
 * Whether the store holds a tail for the copy under `key` that a whole write would fold in.
 * @param {Store} store
 * @param {string} key
 */
export function hasTail(store, key) {
  const tail = tailOf(store, key);
  return !!tail && tail.parts > 0;
}

/**
 * Writes the copy whole when the store holds it with a tail, so that the copy's own value is
 * all of it again (what older code reads, and the fastest start). True when folding trimmed
 * a signal.
 * @param {DeskCopy} copy
 * @param {Store} store
 * @param {string} key
 * @param {number} now
 * @param {number} [budget]
 */
export async function settle(copy, store, key, now, budget = COPY_BUDGET) {
  if (!hasTail(store, key)) return false;
  return writeWhole(copy, store, key, now, budget);
}

/**
 * The whole copy into its own value, folded to its budget first and then until the store
 * takes it; a new tail starts after it.
 * @param {DeskCopy} copy
 * @param {Store} store
 * @param {string} key
 * @param {number} now
 * @param {number} budget
 */
async function writeWhole(copy, store, key, now, budget) {
  const before = tailOf(store, key);
  // Until this write is taken, only a whole write is sure to leave the store consistent.
  setTail(store, key, null);
  let trimmed = false;
  if (copy.records.length > KEEP_LOCAL) {
    trimmed = (await fold(copy, copy.records.length - KEEP_LOCAL, now)) || trimmed;
  }
  let proof = await makeProof(copy);
  // Folded to the budget first, so that the store is never filled by one desk. Records that
  // made many signals can take less room held than folded: folding stops once it gains nothing.
  let last = Infinity;
  let written = '';
  let fixed = 0;
  let total = 0;
  for (let round = 0; round < 8; round++) {
    fixed = baseChars(copy.base) + (proof ? JSON.stringify(proof).length : 0) + 80;
    const over = overBudget(copy, fixed, budget);
    total = over.total;
    if (copy.records.length <= 1 || over.n === 0 || total >= last) break;
    last = total;
    trimmed = (await fold(copy, over.n, now)) || trimmed;
    if (proof) proof = await makeProof(copy);
  }
  for (;;) {
    // Named by its proof, so the same copy written twice has the same name (and the parts
    // written after it still follow it); a copy without one gets a fresh name.
    const gen = proof ? proof.digest.slice(0, 32) : freshId();
    /** @type {Record<string, any>} */
    const value = { v: 2, base: storable(copy.base), records: copy.records };
    if (proof) value.proof = proof;
    value.tail = { gen, chars: total };
    written = gen;
    const ok = put(store, key, value);
    copy.storeFull = !ok;
    if (ok) break;
    if (copy.records.length < 2) {
      if (!proof) break;
      proof = null;
      continue;
    }
    // Never made to fit by deleting: records are only folded into the base.
    trimmed = (await fold(copy, Math.ceil(copy.records.length / 2), now)) || trimmed;
    if (proof) proof = await makeProof(copy);
    total = baseChars(copy.base) + (proof ? JSON.stringify(proof).length : 0) + 80;
    for (const r of copy.records) total += charsOf(r);
  }
  if (copy.storeFull) return trimmed;
  // Parts of the tail before are no longer read; their room goes back.
  if (!before || before.parts > 0 || !before.swept) sweepParts(store, key, TAIL_PARTS);
  held(store, key, copy, written, total);
  return trimmed;
}

/**
 * Notes that the store holds the copy as it is now under `key`, written whole as `gen`.
 * @param {Store} store
 * @param {string} key
 * @param {DeskCopy} copy
 * @param {string} gen
 * @param {number} chars
 */
function held(store, key, copy, gen, chars) {
  const n = copy.records.length;
  setTail(store, key, { gen, id: gen, parts: 0, chars, tailChars: 0, base: copy.base,
    baseLast: copy.base.last, held: n, lastRec: n ? copy.records[n - 1] : null, swept: true });
}

/**
 * The stored value under `key`; null when there is none or the store cannot be read.
 * @param {Store} store
 * @param {string} key
 */
function readStored(store, key) {
  try {
    return store.get(key, null);
  } catch {
    return null;
  }
}

/**
 * A fresh desk copy from a stored value and the records to replay onto it. With `liveToo`
 * false the live desk is left empty for the caller; `based` tells whether a base thawed.
 * @param {any} stored
 * @param {boolean} liveToo
 * @returns {{ copy: DeskCopy, replay: any[], based: boolean }}
 */
function fromStored(stored, liveToo) {
  /** @type {DeskCopy} */
  const copy = { base: emptyLive(), live: emptyLive(), records: [], opened: [], storeFull: false };
  // The older format: a bare list of records, no base.
  if (Array.isArray(stored)) return { copy, replay: stored, based: false };
  if (!isObject(stored)) return { copy, replay: [], based: false };
  const base = thaw(stored.base);
  if (base) {
    copy.base = base;
    if (liveToo) copy.live = /** @type {Live} */ (thaw(stored.base));
  }
  return { copy, replay: Array.isArray(stored.records) ? stored.records : [], based: !!base };
}

/**
 * The stored copy under `key` as a fresh desk copy and the records to replay onto it.
 * @param {Store} store
 * @param {string} key
 * @returns {{ copy: DeskCopy, replay: any[] }}
 */
export function loadLocal(store, key) {
  const { copy, replay } = fromStored(readStored(store, key), true);
  return { copy, replay };
}

/**
 * The live desk the stored copy's proof gives, when it holds for this desk; else null.
 * @param {any} stored
 * @param {DeskKeys} keys
 * @param {any} publicKey
 * @returns {Promise<Live|null>}
 */
async function provenLive(stored, keys, publicKey) {
  if (!keys || typeof keys.channel !== 'string') return null;
  if (!(await proofHolds(stored, keys.channel, publicKey))) return null;
  return thaw(proofDesk(stored));
}

/**
 * An answer of the relay read in a usable form, or null.
 * @param {any} answer
 * @returns {{ records: any[], last: number|null }|null}
 */
function readAnswer(answer) {
  if (!isObject(answer) || !Array.isArray(answer.records)) return null;
  return { records: answer.records, last: Number.isFinite(answer.last) ? answer.last : null };
}

/** @param {any} r */
const hasQ = (r) => isObject(r) && Number.isInteger(r.q);

/**
 * Replays the tail stored after the copy's value onto the copy: each part's records, then the
 * folding that save made. True when there was a tail.
 * @param {DeskCopy} copy
 * @param {Store} store
 * @param {string} key
 * @param {any} stored
 * @param {() => number} now
 */
async function takeTail(copy, store, key, stored, now) {
  const parts = readParts(store, key, stored);
  for (const part of parts) {
    await openAll(copy, part.records, /** @type {DeskKeys} */ (copy.keys), copy.publicKey);
    let n = 0;
    while (n < copy.records.length && copy.records[n].q <= part.base) n++;
    if (n) await fold(copy, n, now());
  }
  tailsRead.set(copy, parts);
  return parts.length > 0;
}

/** The parts a start took, for noting what the store holds. @type {WeakMap<object, any[]>} */
const tailsRead = new WeakMap();

/**
 * Notes that the store holds this copy as the start left it, so that the next save only adds
 * to it. Nothing is noted for a value without a tail's name (written by older code, or by no
 * one): that copy is written whole first.
 * @param {Store} store
 * @param {string} key
 * @param {DeskCopy} copy
 * @param {any} stored
 */
function noteStored(store, key, copy, stored) {
  const t = isObject(stored) ? stored.tail : null;
  if (!isObject(t) || typeof t.gen !== 'string' || !Number.isFinite(t.chars)) return;
  // Only a value as a save writes it (with its proof) is added to; any other is written whole.
  if (!isObject(stored.proof) || typeof stored.proof.digest !== 'string' ||
    stored.proof.digest.slice(0, 32) !== t.gen) return;
  const parts = tailsRead.get(copy) || [];
  held(store, key, copy, t.gen, t.chars);
  const tail = /** @type {import('./copy-tail.js').Tail} */ (tailOf(store, key));
  for (const part of parts) {
    let chars = 100;
    for (const r of part.records) chars += charsOf(r);
    tail.chars += chars;
    tail.tailChars += chars;
  }
  tail.parts = parts.length;
  tail.id = parts.length ? parts[parts.length - 1].id : t.gen;
  // Parts beyond the chain may be left over from before; a whole write takes them away.
  tail.swept = false;
}

/**
 * The first catch-up around the stored copy: load it, fill a hole in front of it from the
 * relay, replay it, replay what the relay has after it (carrying the desk over when the
 * relay has started counting again) and save.
 * A stored copy whose proof holds for exactly its records is not replayed: its live desk is
 * the proof's and its records stay unopened until folding takes them (`proved` is then true).
 * `error` is the failure of the relay read after the stored records, shown by the caller;
 * the desk keeps what it has.
 * @param {{ store: Store, key: string, keys: DeskKeys, publicKey: any, fetchAfter: FetchAfter,
 *           now: () => number }} io
 * @returns {Promise<{ copy: DeskCopy, changed: boolean, trimmed: boolean, error: any,
 *                     proved: boolean }>}
 */
export async function startCopy({ store, key, keys, publicKey, fetchAfter, now }) {
  const stored = readStored(store, key);
  const proven = await provenLive(stored, keys, publicKey);
  const { copy, replay: kept, based } = fromStored(stored, !proven);
  copy.keys = keys;
  copy.publicKey = publicKey;
  let replay = kept.filter(hasQ);
  const proved = !!proven && based;
  if (proven && based) {
    // As the last replay left it; the held records are opened only when folding takes them.
    copy.live = proven;
    copy.records = replay;
    copy.opened = replay.map(() => undefined);
  }
  const from = copy.base.last;
  const asStored = replay.length;
  let filled = false;
  if (!proved && replay.length && replay[0].q > from + 1) {
    // A copy that kept only the newest records: fetch what lies before them while the relay
    // still has it. The relay must still be counting where the copy ends.
    try {
      const got = readAnswer(await fetchAfter(from));
      if (got && got.last !== null && got.last >= replay[replay.length - 1].q) {
        const have = new Set(replay.map((r) => r.q));
        const front = got.records.filter((r) => hasQ(r) && !have.has(r.q));
        replay = [...front, ...replay].sort((a, b) => a.q - b.q);
        filled = front.length > 0;
      }
    } catch {
      // Replay what the copy has.
    }
  }
  let changed = proved ? replay.length > 0 : await openAll(copy, replay, keys, publicKey);
  // The tail goes on the copy's value exactly as stored, nothing put in front of it.
  const exact = !filled && copy.records.length === asStored;
  const tailed = exact && (await takeTail(copy, store, key, stored, now));
  if (tailed) changed = true;
  if (exact && based) noteStored(store, key, copy, stored);
  const held = copy.records.length;
  let error = null;
  try {
    const got = readAnswer(await fetchAfter(copy.live.last));
    if (!got) throw new Error('The relay sent an answer this app cannot read.');
    if (got.last !== null && got.last < copy.live.last) {
      // The relay forgot this desk and counts from 1 again: our history becomes the base of
      // a fresh start, and everything the relay has goes on top.
      copy.live = carry(copy.live);
      copy.base = carry(copy.live);
      copy.records = [];
      copy.opened = [];
      changed = true;
      const all = readAnswer(await fetchAfter(0));
      if (!all) throw new Error('The relay sent an answer this app cannot read.');
      if (await openAll(copy, all.records, keys, publicKey)) changed = true;
    } else if (await openAll(copy, got.records, keys, publicKey)) {
      changed = true;
    }
  } catch (e) {
    error = e;
  }
  // A copy that nothing was added to is stored already; what was added goes on its tail.
  const same = proved && !tailed && copy.records === replay && copy.records.length === held && held <= KEEP_LOCAL && stored.v === 2;
  const trimmed = same ? false : await persist(copy, store, key, now());
  return { copy, changed, trimmed, error, proved };
}
