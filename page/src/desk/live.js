// The live desk: rebuilt on every copy only from the relay's records of the desk's channel,
// applied one at a time in sequence order. Acceptance depends on nothing but the record and
// the desk built from the records before it, so every copy ends up with the same desk.

import { BOARD, ESCALATION, checkBoard, createDesk, isOpen, mark, signalOf } from './signal.js';
import { cleanPolicy, emptyPolicy } from './limits.js';
import { isKey, isPoint, openRecord } from './kasa.js';
import { CHANNEL, cleanString, isItemId, isNonce, isNumber, isObjectLike as isObject, isTraderId } from './util.js';

/**
 * @typedef {import('./signal.js').Desk} Desk
 * @typedef {import('./signal.js').Item} Item
 * @typedef {import('./signal.js').Trader} Trader
 * @typedef {import('./limits.js').Policy} Policy
 * @typedef {import('./kasa.js').DeskKeys} DeskKeys
 * @typedef {{ q: number, ts: number, person: string, unsigned: boolean, rule: string,
 *             symbol: string, lot: number|null, action: 'closed'|'warned' }} Hit
 * @typedef {{ q: number, ts: number, t: 'join'|'mark', person: string }} Rejected
 * @typedef {{ id: string, n: string, c: string }} MoveEntry
 * @typedef {{ e: string, to: MoveEntry[] }} MovePart
 * @typedef {{ q: number, ts: number, parts: MovePart[] }} Moved
 * @typedef {{ name: string, desk: Desk, last: number, removed: Set<string>, former: Trader[],
 *             policy: Policy, policyAt: number|null, hits: Hit[], reserved: number,
 *             boardAt: number|null, rejected: Rejected[], rejectedCount: number,
 *             refused: string[],
 *             moving: MovePart[], moved: Moved|null,
 *             trimmed: { count: number, at: number|null }, headLast: number }} Live
 * @typedef {{ q: any, ts: any, ev: any, head?: any, signer?: any, channel?: any }} OpenedRecord
 * @typedef {{ q: any, ts: any, e: any }} RelayRecord
 * @typedef {{ live: Live, records: any[], opened: (OpenedRecord|null|undefined)[] }} Held
 * @typedef {{ to: string, name: string, note: string, key: string }} Group
 */

/**
 * The version of the replay rules: what opening and applying records makes of a desk. A saved
 * desk copy keeps the desk its replay ended with, marked with this number, and a start under
 * another number replays the held records again. Raise it with every change to `apply`, or to
 * what opening a record accepts, that could make other desks from the same records.
 */
export const RULES = 3;

/**
 * The longest sealed text (`c` of an envelope) a record may carry and still count: above the
 * largest event this app makes (limits with a notice for each of 50 traders, about 27,000
 * characters), below what lets one sender fill the store. A longer record is consumed without
 * effect and held without its envelope, on every copy alike, whatever the relay accepts.
 */
export const MAX_SEALED = 40 * 1024;

/**
 * Whether a relay record's envelope is longer than any event this app makes.
 * @param {any} rec
 */
export function oversized(rec) {
  const e = rec ? rec.e : null;
  return isObject(e) && typeof e.c === 'string' && e.c.length > MAX_SEALED;
}

/** Desk bounds: traders on the desk, name and location lengths, entries in one event. */
export const LIMITS = Object.freeze({ people: 50, name: 40, location: 30, items: 100 });

const HITS = 500;
const REFUSED = 500;
/** The least time between two changes of one trader's name or location that count. */
export const RENAME_GAP_MS = 60000;
const REJECTED = 50;
const MOVE_PARTS = 20;
const MOVE_ENTRIES = 50;
const WRAPPED_MAX = 400;
const NOTE = 300;
const RULE = 80;
const SYMBOL = 20;
const HEAD = 'Head of desk';
const ANSWERS = ['delivered', 'seen', 'done'];
const PERSON_KEYS = ['q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p'];
const GROUP_KEYS = ['s', 'd', 'f', 'g', 'h', 'j', 'k', 'l'];


export { isTraderId, isItemId };
/** @param {string} id */
const itemNumber = (id) => Number(id.slice(1));

/**
 * A JSON value read as text: texts as they are, numbers and booleans as their JSON text,
 * anything else (absent, null, objects, lists) as empty. Every copy reads them alike.
 * @param {any} v
 * @returns {string}
 */
function asText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

/**
 * A text cleaned to n UTF-16 code units: control characters (bidirectional ones included)
 * removed, trimmed, then cut.
 * @param {any} v
 * @param {number} n
 * @returns {string}
 */
export function cleanText(v, n) {
  return cleanString(asText(v), n);
}

/** @returns {Live} */
export function emptyLive() {
  return {
    name: '',
    desk: createDesk(BOARD, [], ESCALATION),
    last: 0,
    removed: new Set(),
    former: [],
    policy: emptyPolicy(),
    policyAt: null,
    hits: [],
    reserved: 0,
    boardAt: null,
    rejected: [],
    rejectedCount: 0,
    refused: [],
    moving: [],
    moved: null,
    trimmed: { count: 0, at: null },
    headLast: 0,
  };
}

// Items by id, per items list, so a send of 100 entries over a desk of thousands of items
// stays cheap. Items are only ever appended to a list; dropping makes a new list.
/** @type {WeakMap<Item[], { ids: Map<string, Item>, n: number }>} */
const itemIndex = new WeakMap();

/**
 * The first item with this id.
 * @param {Live} live
 * @param {any} id
 * @returns {Item|undefined}
 */
function findItem(live, id) {
  if (typeof id !== 'string') return undefined;
  const items = live.desk.items;
  let index = itemIndex.get(items);
  if (!index || index.n > items.length) {
    index = { ids: new Map(), n: 0 };
    itemIndex.set(items, index);
  }
  while (index.n < items.length) {
    const item = items[index.n++];
    if (item && !index.ids.has(item.id)) index.ids.set(item.id, item);
  }
  const found = index.ids.get(id);
  if (!found || found.id === id) return found;
  // Someone changed an item's id in place: scan, and start the index afresh next time.
  itemIndex.delete(items);
  return items.find((i) => i && i.id === id);
}

/**
 * Moves one found item with the timeline rules of `mark`.
 * @param {Item} item
 * @param {string} state
 * @param {number} at
 */
function moveItem(item, state, at) {
  // A desk of just this item: the item is already found, no second search.
  return mark(/** @type {Desk} */ ({ items: [item] }), item.id, state, at);
}

/**
 * @param {Live} live
 * @param {string} id
 * @returns {Trader|undefined}
 */
function personOf(live, id) {
  return live.desk.people.find((p) => p.id === id);
}

/**
 * @param {Live} live
 * @param {number} n
 */
function raiseReserved(live, n) {
  if (n > live.reserved) live.reserved = n;
}

/**
 * Counts and lists a join or answer that failed the signature rule.
 * @param {Live} live
 * @param {number} q
 * @param {number} ts
 * @param {'join'|'mark'} t
 * @param {string} person
 */
function reject(live, q, ts, t, person) {
  live.rejectedCount += 1;
  live.rejected.push({ q, ts, t, person });
  if (live.rejected.length > REJECTED) live.rejected.splice(0, live.rejected.length - REJECTED);
}

/** @param {any} v */
const sticky = (v) => !(v === undefined || v === null || v === false || v === 0 || v === '');

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} ts
 */
function onBoard(live, ev, head, ts) {
  if (!head) return false;
  let problems;
  try {
    problems = checkBoard(ev.board);
  } catch {
    return false;
  }
  if (!Array.isArray(problems) || problems.length) return false;
  const board = ev.board.map((/** @type {any} */ s) => ({
    id: asText(s.id),
    key: asText(s.key),
    label: cleanText(s.label, 40),
    colour: s.colour,
    sticky: sticky(s.sticky),
  }));
  // The board as it is kept must pass too: a meaning made only of control characters cleans
  // to nothing, and a stored copy holding such a board would no longer thaw.
  if (checkBoard(board).length) return false;
  live.desk.board = board;
  const esc = ev.escalation;
  if (isObject(esc) && isNumber(esc.growMs) && isNumber(esc.notifyMs) && esc.growMs > 0 &&
      esc.notifyMs >= esc.growMs) {
    live.desk.escalation = { growMs: esc.growMs, notifyMs: esc.notifyMs };
  }
  const name = cleanText(ev.name, LIMITS.name);
  if (name) live.name = name;
  live.boardAt = ts;
  return true;
}

/**
 * Notes the id of a join the full desk ignored; each trader counts once, the newest kept.
 * True when the id is new to the list.
 * @param {Live} live
 * @param {string} id
 */
function refuse(live, id) {
  if (!Array.isArray(live.refused)) live.refused = [];
  if (live.refused.includes(id)) return false;
  live.refused.push(id);
  if (live.refused.length > REFUSED) live.refused.splice(0, live.refused.length - REFUSED);
  return true;
}

/**
 * On a full desk, the entry that gives way to a signed join: the most recent one nobody's key
 * vouches for (anyone holding the desk code can fill a desk with such entries). -1 for none.
 * @param {Trader[]} people
 */
function givesWay(people) {
  let at = -1;
  for (let i = 0; i < people.length; i++) {
    if (!people[i].key && (at < 0 || people[i].joined >= people[at].joined)) at = i;
  }
  return at;
}

/**
 * Whether a trader's join number lets a signed join for its bound entry count. The relay can
 * post an old signed join again: a join counts only with a number above the last one taken,
 * and an unnumbered one only while the trader has never sent a numbered one (desks made
 * before numbering stay readable).
 * @param {Trader} p
 * @param {number|null} jn
 */
function joinNumberCounts(p, jn) {
  const last = isNumber(p.jn) ? p.jn : 0;
  return jn === null ? last === 0 : jn > last;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {string|null} signer
 * @param {number} q
 * @param {number} ts
 */
function onJoin(live, ev, signer, q, ts) {
  const id = ev.id;
  if (!isTraderId(id) || live.removed.has(id)) return false;
  const name = cleanText(ev.name, LIMITS.name);
  const location = cleanText(ev.location, LIMITS.location);
  if (!name) return false;
  // A number that is there but not a running number makes the join count for nothing.
  const numbered = Object.hasOwn(ev, 'jn');
  if (numbered && !(Number.isSafeInteger(ev.jn) && ev.jn > 0)) return false;
  const jn = numbered ? ev.jn : null;
  const p = personOf(live, id);
  if (p && p.key && signer !== p.key) {
    reject(live, q, ts, 'join', id);
    return true;
  }
  if (p && p.key && !joinNumberCounts(p, jn)) return false;
  /** @type {{ key?: string, box?: string, boundAt?: number, jn?: number }} */
  const keys = {};
  if (signer) {
    keys.key = signer;
    // A key-exchange key off the curve would be handed to the engine at the next move.
    if (isPoint(ev.x)) keys.box = ev.x;
    // The record that bound the keys: a desk move wraps its new code only for keys bound
    // before the removal it follows.
    keys.boundAt = q;
  }
  if (p) {
    const binds = !p.key && signer !== null;
    let changed = binds;
    if (p.name !== name || p.location !== location) {
      // A trader's details change at most once a minute, however many joins say otherwise.
      const recent = isNumber(p.renamedAt) && ts - p.renamedAt < RENAME_GAP_MS;
      if (!recent) {
        p.name = name;
        p.location = location;
        p.renamedAt = ts;
        changed = true;
      }
    }
    // A bound key, box included, never changes afterwards.
    if (binds) Object.assign(p, keys);
    if (signer !== null && jn !== null) p.jn = jn;
    return changed;
  }
  const people = live.desk.people;
  if (people.length >= LIMITS.people) {
    const at = signer ? givesWay(people) : -1;
    if (at < 0) return refuse(live, id);
    live.former.push(people.splice(at, 1)[0]);
  }
  if (Array.isArray(live.refused) && live.refused.includes(id)) {
    live.refused = live.refused.filter((x) => x !== id);
  }
  people.push({ id, name, location: location || 'Desk', joined: ts, ...keys,
    ...(signer !== null && jn !== null ? { jn } : {}) });
  return true;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} ts
 */
function onRemove(live, ev, head, ts) {
  const id = ev.id;
  if (!head || !isTraderId(id)) return false;
  live.removed.add(id);
  const people = live.desk.people;
  const at = people.findIndex((p) => p.id === id);
  if (at >= 0) live.former.push(people.splice(at, 1)[0]);
  for (const item of live.desk.items) {
    if (item.person === id && isOpen(item)) moveItem(item, 'cancelled', ts);
  }
  return true;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} q
 * @param {number} ts
 */
function onSend(live, ev, head, q, ts) {
  if (!head || !Array.isArray(ev.items) || ev.items.length > LIMITS.items) return false;
  if (typeof ev.signal !== 'string' || !signalOf(live.desk, ev.signal)) return false;
  let added = false;
  for (const entry of ev.items) {
    if (!isObject(entry)) continue;
    const { id, person } = entry;
    if (!isItemId(id) || !isTraderId(person) || findItem(live, id)) continue;
    live.desk.items.push({ id, signal: ev.signal, person, from: HEAD, q, times: { sent: ts } });
    raiseReserved(live, itemNumber(id));
    added = true;
  }
  return added;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {string|null} signer
 * @param {number} q
 * @param {number} ts
 */
function onMark(live, ev, signer, q, ts) {
  const item = findItem(live, ev.item);
  if (!item || ev.by !== item.person || !ANSWERS.includes(ev.state)) return false;
  const p = personOf(live, item.person);
  const bound = p && p.key ? p.key : null;
  if (bound && signer !== bound) {
    if (!isOpen(item)) return false;
    reject(live, q, ts, 'mark', item.person);
    return true;
  }
  const moved = moveItem(item, ev.state, ts);
  // An answer nobody's key vouches for marks the item for good.
  if (moved && !bound) item.unverified = true;
  return moved;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} ts
 */
function onCancel(live, ev, head, ts) {
  if (!head) return false;
  const item = findItem(live, ev.item);
  return item ? moveItem(item, 'cancelled', ts) : false;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {string|null} signer
 * @param {number} q
 * @param {number} ts
 */
function onGuard(live, ev, signer, q, ts) {
  const p = typeof ev.by === 'string' ? personOf(live, ev.by) : undefined;
  if (!p) return false;
  live.hits.push({
    q,
    ts,
    person: p.id,
    unsigned: !(p.key && signer === p.key),
    rule: cleanText(ev.rule, RULE),
    symbol: cleanText(ev.symbol, SYMBOL),
    lot: isNumber(ev.lot) ? ev.lot : null,
    action: ev.action === 'closed' ? 'closed' : 'warned',
  });
  if (live.hits.length > HITS) live.hits.splice(0, live.hits.length - HITS);
  return true;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} q
 * @param {number} ts
 */
function onPolicy(live, ev, head, q, ts) {
  if (!head || !isObject(ev.policy)) return false;
  let policy;
  try {
    policy = cleanPolicy(ev.policy);
  } catch {
    return false;
  }
  live.policy = policy;
  live.policyAt = ts;
  const entries = Array.isArray(ev.items) ? ev.items.slice(0, LIMITS.items) : [];
  for (const entry of entries) {
    if (!isObject(entry)) continue;
    const { id, person } = entry;
    if (!isItemId(id) || !isTraderId(person) || findItem(live, id) || !personOf(live, person)) {
      continue;
    }
    // The new notice replaces an older one still open.
    for (const item of live.desk.items) {
      if (item.person === person && item.signal === 'limits' && isOpen(item)) {
        moveItem(item, 'cancelled', ts);
      }
    }
    live.desk.items.push({
      id, signal: 'limits', person, from: HEAD, q, times: { sent: ts },
      note: cleanText(entry.note, NOTE),
    });
    raiseReserved(live, itemNumber(id));
  }
  return true;
}

/**
 * @param {Live} live
 * @param {any} ev
 * @param {boolean} head
 * @param {number} q
 * @param {number} ts
 */
function onMove(live, ev, head, q, ts) {
  const { part, of } = ev;
  if (!head || !isKey(ev.e) || !Array.isArray(ev.to)) return false;
  if (!Number.isInteger(part) || !Number.isInteger(of)) return false;
  if (of < 1 || of > MOVE_PARTS || part < 1 || part > of) return false;
  // A part 1 starts a fresh attempt, replacing an unfinished one.
  if (part === 1) live.moving = [];
  if (live.moving.length !== part - 1) return false;
  /** @type {MoveEntry[]} */
  const to = [];
  for (const x of ev.to) {
    if (to.length >= MOVE_ENTRIES) break;
    if (!isObject(x) || !isTraderId(x.id) || !isNonce(x.n)) continue;
    if (typeof x.c !== 'string' || x.c.length >= WRAPPED_MAX) continue;
    to.push({ id: x.id, n: x.n, c: x.c });
  }
  live.moving.push({ e: ev.e, to });
  if (part < of) return false;
  live.moved = { q, ts, parts: live.moving };
  live.moving = [];
  return true;
}

/**
 * Whether a value has the form replay works on; a desk damaged outside replay is left alone.
 * @param {any} live
 * @returns {live is Live}
 */
function isLive(live) {
  if (!isObject(live) || !isObject(live.desk) || !(live.removed instanceof Set)) return false;
  const { desk } = live;
  return Array.isArray(desk.board) && Array.isArray(desk.people) && Array.isArray(desk.items) &&
    isObject(desk.escalation) && Array.isArray(live.former) && Array.isArray(live.hits) &&
    Array.isArray(live.rejected) && Array.isArray(live.moving) &&
    Number.isFinite(live.reserved) && Number.isFinite(live.rejectedCount) &&
    Number.isSafeInteger(live.headLast);
}

// Events only the head may send; each carries, inside its signed text, the channel it is
// meant for (`ch`) and the head's own running number (`hn`).
const HEAD_EVENTS = new Set(['board', 'remove', 'move', 'send', 'cancel', 'policy']);

/**
 * Whether a head-signed event may count here, by its channel and number; takes its number.
 * The relay holds every sealed envelope and can post any of them again, and a trader holding
 * an old desk code can seal an old channel's head event anew on a later channel: neither may
 * count twice or elsewhere. A desk that has taken a numbered head event takes no unnumbered
 * one again; a desk that never has (made before numbering) takes them as before.
 * @param {Live} live
 * @param {any} ev
 * @param {any} channel the channel the record was opened on
 */
function takeHeadNumber(live, ev, channel) {
  if (!Object.hasOwn(ev, 'ch') && !Object.hasOwn(ev, 'hn')) return live.headLast === 0;
  if (typeof channel !== 'string' || ev.ch !== channel) return false;
  if (!Number.isSafeInteger(ev.hn) || !(ev.hn > live.headLast)) return false;
  live.headLast = ev.hn;
  return true;
}

/**
 * Consumes one opened record and tells whether it changed something the screens show.
 * Never throws: a record or payload that breaks the rules is ignored.
 * @param {Live} live
 * @param {OpenedRecord} rec
 * @returns {boolean}
 */
export function apply(live, rec) {
  if (!isLive(live) || !isObject(rec)) return false;
  const { q, ts } = rec;
  if (!Number.isInteger(q) || !(q > live.last) || !isNumber(ts)) return false;
  live.last = q;
  // The desk has left this channel: nothing more counts on it.
  if (live.moved) return false;
  const ev = rec.ev;
  if (!isObject(ev) || Array.isArray(ev)) return false;
  const head = rec.head === true;
  if (head && HEAD_EVENTS.has(ev.t) && !takeHeadNumber(live, ev, rec.channel)) return false;
  const signer = isKey(rec.signer) ? rec.signer : null;
  switch (ev.t) {
    case 'board': return onBoard(live, ev, head, ts);
    case 'join': return onJoin(live, ev, signer, q, ts);
    case 'remove': return onRemove(live, ev, head, ts);
    case 'send': return onSend(live, ev, head, q, ts);
    case 'mark': return onMark(live, ev, signer, q, ts);
    case 'cancel': return onCancel(live, ev, head, ts);
    case 'guard': return onGuard(live, ev, signer, q, ts);
    case 'policy': return onPolicy(live, ev, head, q, ts);
    case 'move': return onMove(live, ev, head, q, ts);
    default: return false;
  }
}

/**
 * @param {DeskKeys} keys
 * @param {any} publicKey
 * @param {any} rec
 * @returns {Promise<OpenedRecord|null>}
 */
async function openQuietly(keys, publicKey, rec) {
  try {
    return (await openRecord(keys, publicKey, rec)) || null;
  } catch {
    return null;
  }
}

/**
 * Replays sealed relay records onto this copy's live desk, in the order given, and holds
 * each consumed record with its opened form. True when any of them changed the desk.
 * Records are opened ahead, all at once, while they are applied strictly one after another:
 * opening depends only on the record, so the desk comes out the same.
 * @param {Held} held the live desk and the held records with their opened forms
 * @param {any} records
 * @param {DeskKeys} keys
 * @param {any} publicKey the desk's head public key
 * @returns {Promise<boolean>}
 */
export async function openAll(held, records, keys, publicKey) {
  if (!Array.isArray(records)) return false;
  const live = held.live;
  // A record that can never be consumed is not opened, not applied and not held: holding it
  // would let the stored base run ahead of the live desk.
  const usable = records.filter((r) => isObject(r) && Number.isInteger(r.q) && r.q > live.last &&
    isNumber(r.ts));
  const opening = usable.map((r) => (oversized(r) ? Promise.resolve(null) : openQuietly(keys, publicKey, r)));
  let changed = false;
  for (let i = 0; i < usable.length; i++) {
    const rec = usable[i];
    if (!(rec.q > live.last)) continue;
    const opened = await opening[i];
    if (opened && apply(live, opened)) changed = true;
    // Opened or not, the record is consumed. An oversized one keeps only its place.
    if (live.last < rec.q) live.last = rec.q;
    held.records.push(oversized(rec) ? { q: rec.q, ts: rec.ts, e: null } : rec);
    held.opened.push(opened);
  }
  return changed;
}

/**
 * Hands out n fresh item ids for a send or limits notice made on this copy.
 * @param {Live} live
 * @param {number} n
 * @returns {string[]}
 */
export function reserveItemIds(live, n) {
  let top = live.reserved;
  for (const item of live.desk.items) {
    if (item && isItemId(item.id)) top = Math.max(top, itemNumber(item.id));
  }
  const count = Number.isInteger(n) && n > 0 ? n : 0;
  live.reserved = top + count;
  const ids = [];
  for (let i = 1; i <= count; i++) ids.push(`s${top + i}`);
  return ids;
}

// Head numbers handed out on this copy, per live desk. Like item id reservations they belong
// to this copy alone and are never stored; replay raises the desk's own `headLast`.
/** @type {WeakMap<Live, number>} */
const headTaken = new WeakMap();

/**
 * The number for the head's next event on this desk: above the highest head number applied
 * here plus the `queued` head events ahead of it, and above every number this call has
 * already handed out for this desk (a posted event may not have come back yet). Each call
 * takes its number, so numbers are never handed out twice; an unused one leaves a gap, which
 * does no harm.
 * @param {Live} live
 * @param {number} [queued] head events queued ahead of this one that hold no number yet
 * @returns {number}
 */
export function nextHeadNumber(live, queued = 0) {
  const applied = Number.isSafeInteger(live.headLast) && live.headLast > 0 ? live.headLast : 0;
  const ahead = Number.isSafeInteger(queued) && queued > 0 ? queued : 0;
  const n = Math.max(applied + ahead, headTaken.get(live) ?? 0) + 1;
  headTaken.set(live, n);
  return n;
}

/**
 * A head event payload stamped with the channel it is meant for and its head number, ready to
 * be signed and sealed: the signature covers both.
 * @template {object} T
 * @param {T} payload
 * @param {string} channel
 * @param {number} number
 * @returns {T & { ch: string, hn: number }}
 */
export function stampHead(payload, channel, number) {
  if (!isObject(payload) || Array.isArray(payload)) throw new Error('A head event must be an object.');
  if (typeof channel !== 'string' || !CHANNEL.test(channel)) {
    throw new Error('A head event needs the channel it is meant for.');
  }
  if (!Number.isSafeInteger(number) || number < 1) throw new Error('A head event needs a number from 1.');
  const stamped = { .../** @type {object} */ (payload), ch: channel, hn: number };
  return /** @type {T & { ch: string, hn: number }} */ (stamped);
}

/**
 * A trader's wrapped code entry in the finished move, with its part's one-time key.
 * @param {Live} live
 * @param {string} id
 * @returns {{ e: string, entry: MoveEntry }|null}
 */
export function moveEntry(live, id) {
  if (!live.moved) return null;
  for (const part of live.moved.parts) {
    const entry = part.to.find((x) => x.id === id);
    if (entry) return { e: part.e, entry };
  }
  return null;
}

/**
 * The desk with traders taken off listed after those still on it, so they keep their names.
 * @param {Live} live
 * @returns {Desk}
 */
export function logDesk(live) {
  return { ...live.desk, people: [...live.desk.people, ...live.former] };
}

/**
 * The console's trader tiles (by join time, keys q to p) and group tiles (Everyone on a,
 * locations on s to l).
 * @param {Live} live
 * @returns {{ people: Trader[], groups: Group[] }}
 */
export function targets(live) {
  const people = [...live.desk.people]
    .sort((a, b) => a.joined - b.joined)
    .map((p, i) => ({ ...p, key: PERSON_KEYS[i] ?? '' }));
  const note = (/** @type {number} */ n) => `${n} ${n === 1 ? 'trader' : 'traders'}`;
  /** @type {Group[]} */
  const groups = [{ to: 'all', name: 'Everyone', note: note(people.length), key: 'a' }];
  const places = [...new Set(people.map((p) => p.location))].sort();
  places.forEach((place, i) => {
    const n = people.filter((p) => p.location === place).length;
    groups.push({ to: `loc:${place}`, name: place, note: note(n), key: GROUP_KEYS[i] ?? '' });
  });
  return { people, groups };
}
