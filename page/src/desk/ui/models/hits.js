// The Halvik hits under the answers grid: the newest rule hits the add-ons reported, and how
// many each trader had today. Pure: the desk and the time in, what the list shows out.

import { logDesk } from '../../live.js';
import { clockText, isNumber, startOfDay } from './format.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../live.js').Hit} Hit
 * @typedef {{ q: number, time: string, name: string, text: string, outcome: string,
 *             closed: boolean, plain: string }} HitLine
 * @typedef {{ hidden: boolean, heading: string, lines: HitLine[], note: string,
 *             key: string }} HitList
 */

/** How many hits the list shows, newest first. */
export const HITS_SHOWN = 10;
export const HITS_HEADING = 'Halvik hits';
export const HITS_NOTE = "Halvik reports are sealed with the desk key but not signed by the trader's app.";

/**
 * How many hits a trader's add-on reported since local midnight of the day of `t`.
 * @param {readonly Hit[]} hits
 * @param {string} person
 * @param {number} t
 * @returns {number}
 */
export function hitsToday(hits, person, t) {
  const from = startOfDay(t);
  let n = 0;
  for (const h of hits) if (h && h.person === person && isNumber(h.ts) && h.ts >= from) n += 1;
  return n;
}

/**
 * Hits today for every trader at once, by trader id.
 * @param {readonly Hit[]} hits
 * @param {number} t
 * @returns {Map<string, number>}
 */
export function hitsTodayByTrader(hits, t) {
  const from = startOfDay(t);
  /** @type {Map<string, number>} */
  const out = new Map();
  for (const h of hits) {
    if (h && isNumber(h.ts) && h.ts >= from) out.set(h.person, (out.get(h.person) ?? 0) + 1);
  }
  return out;
}

/**
 * The list's redraw key: the newest hit alone, as older ones never change. Its time joins
 * the sequence number because a desk carried to a new channel counts records from 1 again.
 * @param {Live} live
 * @returns {string}
 */
export function hitsKey(live) {
  const newest = live.hits.length ? live.hits[live.hits.length - 1] : null;
  if (!newest) return '';
  return typeof newest === 'object' ? `${newest.q}@${newest.ts}` : `#${live.hits.length}`;
}

/**
 * What the Halvik hits block shows: hidden while the desk has no hits, else the newest ten,
 * newest first, each named after its trader (current or former).
 * @param {Live} live
 * @returns {HitList}
 */
export function hitList(live) {
  const key = hitsKey(live);
  if (!live.hits.length) return { hidden: true, heading: HITS_HEADING, lines: [], note: HITS_NOTE, key };
  /** @type {Map<string, string>} */
  const names = new Map();
  for (const p of logDesk(live).people) if (p && !names.has(p.id)) names.set(p.id, String(p.name ?? ''));
  // A damaged stored copy may hold entries that are no hit at all.
  const shown = live.hits.filter((h) => h && typeof h === 'object').slice(-HITS_SHOWN).reverse();
  const lines = shown.map((h) => {
    const time = clockText(h.ts);
    const name = names.get(h.person) ?? 'Former trader';
    const lot = h.lot === null || h.lot === undefined ? '' : ` ${h.lot} lots`;
    const text = `, ${h.symbol}${lot}: ${h.rule}. `;
    const closed = h.action === 'closed';
    const outcome = closed ? 'Halvik closed it.' : 'Halvik warned.';
    return { q: h.q, time, name, text, outcome, closed, plain: `${time} ${name}${text}${outcome}` };
  });
  return { hidden: false, heading: HITS_HEADING, lines, note: HITS_NOTE, key };
}

/**
 * A hit list that is built again only when its key changes; the unchanged case costs one
 * look at the newest hit.
 * @returns {(live: Live) => HitList}
 */
export function hitListCache() {
  /** @type {Live|null} */
  let from = null;
  /** @type {HitList|null} */
  let model = null;
  return (live) => {
    if (!model || from !== live || hitsKey(live) !== model.key) {
      model = hitList(live);
      from = live;
    }
    return model;
  };
}
