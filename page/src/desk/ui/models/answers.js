// "Who has answered": one row per trader with connection, limits, Halvik, open signals,
// timing and an overall status, and the notes under the grid. Pure: the live desk, the
// presence map and the time in, what the grid shows out. The console draws it four times a
// second, so each model also says until when it stays true, and a cache reuses it until then.

import { ESCALATION, level, signalOf } from '../../signal.js';
import { logDesk } from '../../live.js';
import { effective } from '../../limits.js';
import { hex } from '../../kasa.js';
import { dur, clockText, isNumber, nextDay } from './format.js';
import { hitsTodayByTrader } from './hits.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../signal.js').Desk} Desk
 * @typedef {import('../../signal.js').SummaryRow} SummaryRow
 * @typedef {import('../../signal.js').Item} Item
 * @typedef {import('../../limits.js').Limits} Limits
 * @typedef {'iyi'|'uyari'|'kotu'|'notr'} Tone green, amber, red, neutral
 * @typedef {{ pill: string, tone: Tone }} Pill
 * @typedef {{ chip: string, colour: string, key?: string }} Chip a dot in the colour, then the
 *   meaning; a board signal's number beside the dot, so it is told by more than its colour
 * @typedef {{ button: string, id: string }} Button marked with a trader or item id
 * @typedef {string|Pill|Chip|Button} Cell
 * @typedef {{ cls: string, cells: Cell[] }} Row
 * @typedef {{ ids: Map<string, string|null>, pending: Map<string, Promise<void>>,
 *             ready: number, hash: (id: string) => Promise<string> }} GuardIds
 * @typedef {{ online?: Record<string, any>|null, guards?: GuardIds|null, linkLost?: boolean }} GridView
 *   linkLost: this console's own relay link is lost, so presence cannot be vouched for
 * @typedef {{ refused: string|null, unverified: string|null, full: string|null }} GridNotes
 * @typedef {{ headings: readonly string[], rows: (Row & { person: string })[], notes: GridNotes,
 *             key: string, until: number }} Grid
 */

export const GRID_HEADINGS = Object.freeze([
  'Trader', 'Identity', 'Location', 'Connected', 'Limit', 'Halvik', 'Waiting', 'Not seen',
  'Avg time to see', 'Avg time to done', 'Status', '',
]);

/** A trader's screen counts as online for this long after the relay last heard from it. */
export const ONLINE_MS = 75000;
/** A Halvik add-on counts as linked for this long after the relay last heard from it. */
export const GUARD_MS = 150000;
const MINUTE = 60000;
const NONE = '·';

/** @param {any} v */
const isSet = (v) => v !== undefined && v !== null;

export const UNVERIFIED_NOTE = 'Unverified: this trader joined with an older version of this ' +
  'page, so their answers carry no signature and anyone holding the invite could have sent ' +
  'them. They become Verified the next time their screen loads this page.';

/**
 * @param {string} text
 * @param {Tone} tone
 * @returns {Pill}
 */
export const pill = (text, tone) => ({ pill: text, tone });

// ---------------------------------------------------------------- presence ids of add-ons

const GUARD_LABEL = 'tarvel-desk/guard:';

/**
 * The presence id a trader's Halvik add-on reports under: the first 8 bytes of SHA-256 over
 * "tarvel-desk/guard:" and the trader id, as 16 hex digits.
 * @param {string} id trader id
 * @returns {Promise<string>}
 */
export async function guardHash(id) {
  const data = new TextEncoder().encode(GUARD_LABEL + id);
  const digest = await globalThis.crypto.subtle.digest('SHA-256', data);
  return hex(new Uint8Array(digest).subarray(0, 8));
}

/**
 * An empty cache of add-on presence ids, kept for the life of the page.
 * @param {(id: string) => Promise<string>} [hash]
 * @returns {GuardIds}
 */
export function guardIds(hash = guardHash) {
  return { ids: new Map(), pending: new Map(), ready: 0, hash };
}

/**
 * The add-on presence id of a trader, or null until it is known. The first request starts
 * the hash in the background; `ready` counts the ids that have come in since, so a view can
 * tell that something it showed as not linked may now be linked.
 * @param {GuardIds|null|undefined} cache
 * @param {string} id
 * @returns {string|null}
 */
export function guardIdOf(cache, id) {
  if (!cache) return null;
  const known = cache.ids.get(id);
  if (known !== undefined) return known;
  if (!cache.pending.has(id)) {
    const job = Promise.resolve()
      .then(() => cache.hash(id))
      .then((gid) => {
        cache.ids.set(id, typeof gid === 'string' ? gid : null);
      }, () => {
        // No hash facility: the add-on reads as not linked rather than asking again each tick.
        cache.ids.set(id, null);
      })
      .finally(() => {
        cache.pending.delete(id);
        cache.ready += 1;
      });
    cache.pending.set(id, job);
  }
  return null;
}

// ---------------------------------------------------------------- cells

/**
 * @param {Record<string, any>|null|undefined} online
 * @param {string|null} id
 * @returns {number|null}
 */
function seenAt(online, id) {
  if (id === null || !online || typeof online !== 'object' || !Object.hasOwn(online, id)) return null;
  const v = online[id];
  return isNumber(v) ? v : null;
}

/**
 * The Connected pill of a trader: Offline, Online, or how many minutes ago it was heard of.
 * @param {Record<string, any>|null|undefined} online presence map, id -> last seen
 * @param {string} id
 * @param {number} t
 * @param {boolean} [linkLost] this console's own relay link is lost
 * @returns {Pill}
 */
export function onlineText(online, id, t, linkLost = false) {
  // Without its own link the console cannot know who is there now.
  if (linkLost) return pill('Unknown', 'notr');
  const seen = seenAt(online, id);
  if (seen === null) return pill('Offline', 'notr');
  const age = t - seen;
  if (age < ONLINE_MS) return pill('Online', 'iyi');
  return pill(`${Math.floor(age / MINUTE + 0.5)} min ago`, 'notr');
}

/**
 * When the Connected pill of a last-seen time next changes by time alone.
 * @param {number|null} seen
 * @param {number} t
 */
function onlineUntil(seen, t) {
  if (seen === null) return Infinity;
  const age = t - seen;
  if (age < ONLINE_MS) return seen + ONLINE_MS;
  return seen + (Math.floor(age / MINUTE + 0.5) + 0.5) * MINUTE;
}

/**
 * Whether a trader's Halvik add-on is linked: its presence id is known and the relay heard
 * from it less than 150 s before t.
 * @param {GridView} view
 * @param {string} id
 * @param {number} t
 */
export function guardOn(view, id, t) {
  const seen = seenAt(view.online, guardIdOf(view.guards, id));
  return seen !== null && t - seen < GUARD_MS;
}

/**
 * The Halvik pill text for a link state and today's hits.
 * @param {boolean} linked
 * @param {number} n hits today
 * @returns {Pill}
 */
function halvikPill(linked, n) {
  const hits = `${n} ${n === 1 ? 'hit' : 'hits'} today`;
  if (linked) return n === 0 ? pill('On', 'iyi') : pill(`On, ${hits}`, 'uyari');
  return n === 0 ? pill('Not linked', 'notr') : pill(hits, 'uyari');
}

/**
 * The Halvik pill of a trader: linked or not, and the hits the add-on reported today.
 * @param {Live} live
 * @param {GridView} view
 * @param {string} id
 * @param {number} t
 * @returns {Pill}
 */
export function guardCell(live, view, id, t) {
  return halvikPill(guardOn(view, id, t), hitsTodayByTrader(live.hits, t).get(id) ?? 0);
}

/**
 * A trader's limits in one short text: "No new trades", "{maxLot} lots" or "No lot cap".
 * @param {Partial<Limits>} limits
 * @returns {string}
 */
export function lotText(limits) {
  if (limits.blocked) return 'No new trades';
  if (isNumber(limits.maxLot)) return `${limits.maxLot} lots`;
  return 'No lot cap';
}

/**
 * The overall status of a trader's row, the first rule that holds.
 * @param {Desk} desk
 * @param {SummaryRow} row
 * @returns {Pill}
 */
export function statusPill(desk, row) {
  if (row.headTold.length > 0) return pill('Not answering', 'kotu');
  if (row.unseen.some((i) => signalOf(desk, i.signal)?.sticky === true)) return pill('Ringing', 'uyari');
  if (row.unseen.length > 0) return pill('Not seen yet', 'notr');
  if (row.open.length > 0) return pill('Working on it', 'notr');
  return pill('Clear', 'iyi');
}

// ---------------------------------------------------------------- notes

/**
 * The note on refused answers and joins, or null while there were none.
 * @param {Live} live
 * @returns {string|null}
 */
export function refusedNote(live) {
  const n = live.rejectedCount;
  if (!(n > 0)) return null;
  const head = n === 1
    ? `${n} answer or join failed the signature check and was ignored.`
    : `${n} answers or joins failed the signature check and were ignored.`;
  const latest = live.rejected.length ? live.rejected[live.rejected.length - 1] : null;
  if (!latest || typeof latest !== 'object') return head;
  const who = logDesk(live).people.find((p) => p && p.id === latest.person);
  const name = who ? who.name : 'an unknown trader';
  return `${head} Latest at ${clockText(latest.ts)}, claiming to be ${name}.`;
}

/**
 * The note on traders the full desk turned away, counted once each; null while there were none.
 * @param {Live} live
 * @returns {string|null}
 */
export function fullNote(live) {
  const n = Array.isArray(live.refused) ? live.refused.length : 0;
  return n > 0 ? `Refused joins: ${n} (desk full)` : null;
}

/**
 * The unverified note, or null while every trader on the desk has a signing key.
 * @param {Live} live
 * @returns {string|null}
 */
export function unverifiedNote(live) {
  return live.desk.people.some((p) => !p.key) ? UNVERIFIED_NOTE : null;
}

/**
 * The escalation note, with the thresholds in seconds.
 * @param {{ growMs: number, notifyMs: number }} [escalation]
 * @returns {string}
 */
export function escalationNote(escalation = ESCALATION) {
  const s = (/** @type {number} */ ms) => String(ms / 1000);
  return `Urgent signals grow on the trader's screen after ${s(escalation.growMs)} seconds ` +
    `without an answer. After ${s(escalation.notifyMs)} seconds the row turns red here and ` +
    'you hear a tone, so you know who to call.';
}

// ---------------------------------------------------------------- the grid

/**
 * `summary` of the desk, trader by trader: the same rows, made in one pass over the items
 * (the grid is rebuilt on every answer, and a desk holds thousands of items). The means add
 * the same waits in the same order from 0, so they come out identical.
 * @param {Desk} desk
 * @param {number} t
 * @returns {SummaryRow[]}
 */
function summaryRows(desk, t) {
  /** @typedef {{ open: Item[], unseen: Item[], headTold: Item[], seen: number, seenN: number,
   *              done: number, doneN: number }} Tally */
  /** @type {Map<string, Tally>} */
  const tallies = new Map();
  for (const p of desk.people) {
    if (!tallies.has(p.id)) tallies.set(p.id, { open: [], unseen: [], headTold: [], seen: 0, seenN: 0, done: 0, doneN: 0 });
  }
  for (const item of desk.items) {
    const r = tallies.get(item.person);
    if (!r) continue;
    const times = item.times;
    const seen = isSet(times.seen);
    if (seen) {
      r.seen += /** @type {number} */ (times.seen) - times.sent;
      r.seenN += 1;
    }
    if (isSet(times.done)) {
      r.done += /** @type {number} */ (times.done) - times.sent;
      r.doneN += 1;
    } else if (!isSet(times.cancelled)) {
      r.open.push(item);
      if (!seen) r.unseen.push(item);
      if (level(desk, item, t) === 2) r.headTold.push(item);
    }
  }
  return desk.people.map((p) => {
    const r = /** @type {Tally} */ (tallies.get(p.id));
    // A trader listed twice gets the same lists twice, as `summary` gives.
    return {
      person: p.id, name: p.name, location: p.location, open: r.open, unseen: r.unseen, headTold: r.headTold,
      avgSeenMs: r.seenN ? r.seen / r.seenN : null,
      avgDoneMs: r.doneN ? r.done / r.doneN : null,
    };
  });
}

/**
 * Everything the answers grid shows at time t, with a redraw key that is equal exactly when
 * what it shows is the same, and the time until which, with the same desk and presence, it
 * stays as it is.
 * @param {Live} live
 * @param {GridView} view presence map and add-on ids
 * @param {number} t
 * @returns {Grid}
 */
export function answersGrid(live, view = {}, t) {
  const desk = live.desk;
  const online = view.online;
  const notify = desk.escalation.notifyMs;
  const today = hitsTodayByTrader(live.hits, t);
  const byId = new Map(desk.people.map((p) => [p.id, p]));
  // The day's hit counts start again at midnight.
  let until = nextDay(t);
  const rows = summaryRows(desk, t).map((row) => {
    const id = row.person;
    const person = byId.get(id);
    const seen = seenAt(online, id);
    until = Math.min(until, onlineUntil(seen, t));
    const gseen = seenAt(online, guardIdOf(view.guards, id));
    const linked = gseen !== null && t - gseen < GUARD_MS;
    if (linked) until = Math.min(until, gseen + GUARD_MS);
    for (const item of row.unseen) {
      // An unseen urgent item turns the row red once it has waited the notify time.
      const at = item.times.sent + notify;
      if (at > t && signalOf(desk, item.signal)?.sticky === true) until = Math.min(until, at);
    }
    const status = statusPill(desk, row);
    /** @type {Cell[]} */
    const cells = [
      String(row.name ?? ''),
      person && person.key ? pill('Verified', 'iyi') : pill('Unverified', 'uyari'),
      String(row.location ?? ''),
      onlineText(online, id, t, view.linkLost === true),
      live.policyAt !== null && live.policyAt !== undefined ? lotText(effective(live.policy, id)) : NONE,
      halvikPill(linked, today.get(id) ?? 0),
      String(row.open.length),
      String(row.unseen.length),
      row.avgSeenMs === null ? NONE : dur(row.avgSeenMs),
      row.avgDoneMs === null ? NONE : dur(row.avgDoneMs),
      status,
      { button: 'Remove', id },
    ];
    return { person: id, cls: row.headTold.length > 0 ? 'kotu' : '', cells };
  });
  const notes = { refused: refusedNote(live), unverified: unverifiedNote(live), full: fullNote(live) };
  const key = JSON.stringify([rows.map((r) => [r.cls, r.cells]), notes]);
  return { headings: GRID_HEADINGS, rows, notes, key, until };
}

/**
 * What the grid's content depends on besides the time: the desk (which replay changes only by
 * consuming a record, and trimming only by replacing the items list) and the presence times
 * of the desk's traders and their add-ons.
 * @param {Live} live
 * @param {GridView} view
 * @returns {any[]}
 */
function gridStamp(live, view) {
  const desk = live.desk;
  const stamp = [live, live.last, desk, desk.items, desk.items.length, desk.people,
    desk.people.length, desk.board, desk.escalation, live.former.length, live.hits.length,
    live.rejectedCount, live.refused ? live.refused.length : 0, live.policy, live.policyAt, live.trimmed, view.guards,
    view.guards ? view.guards.ready : 0, view.linkLost === true];
  for (const p of desk.people) {
    stamp.push(seenAt(view.online, p.id), seenAt(view.online, guardIdOf(view.guards, p.id)));
  }
  return stamp;
}

/**
 * @param {any[]} a
 * @param {any[]|null} b
 */
export function sameStamp(a, b) {
  if (!b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/**
 * The answers grid as the page clock asks for it: the same model object (same key) while
 * nothing it depends on has changed, built afresh otherwise.
 * @returns {(live: Live, view: GridView, t: number) => Grid}
 */
export function answersGridCache() {
  /** @type {any[]|null} */
  let stamp = null;
  /** @type {Grid|null} */
  let model = null;
  let from = 0;
  return (live, view = {}, t) => {
    const now = gridStamp(live, view);
    if (model && t >= from && t < model.until && sameStamp(now, stamp)) return model;
    // The stamp was taken just before, with the same add-on ids the build sees.
    model = answersGrid(live, view, t);
    stamp = now;
    from = t;
    return model;
  };
}
