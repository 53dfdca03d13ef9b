// The card "Who has answered" on the page: the answers grid, the notes under it and the
// Halvik hits, drawn from their models (answers.js, hits.js) through their caches, so a tick
// that changes nothing touches nothing on the page.

import { ESCALATION } from '../signal.js';
import { answersGridCache, escalationNote, guardIds } from './answers.js';
import { hitListCache } from './hits.js';
import { byId, line, make, show } from './dom.js';
import { setRows } from './tables.js';

/**
 * @typedef {import('../controller.js').Controller} Controller
 * @typedef {import('./answers.js').GuardIds} GuardIds
 * @typedef {{ grid: ReturnType<typeof answersGridCache>, hits: ReturnType<typeof hitListCache>,
 *             guards: GuardIds, hitsKey: string|null }} AnswersCard
 */

/**
 * How the grid's columns look (desk.css): the trader's name and location give way and are cut
 * to fit, the counts and durations are right-aligned, the durations' headings take two lines,
 * and the status stays in view when the grid has to scroll.
 */
export const GRID_COLUMNS = Object.freeze([
  'kes ad', '', 'kes yer', '', '', '', 'sayi', 'sayi', 'sayi sure', 'sayi sure', 'durum', '',
]);

/**
 * The card's caches for the life of the page.
 * @param {GuardIds} [guards] the add-on presence ids (hashed once per trader)
 * @returns {AnswersCard}
 */
export function answersCard(guards = guardIds()) {
  return { grid: answersGridCache(), hits: hitListCache(), guards, hitsKey: null };
}

/**
 * Fills the escalation note from the thresholds the console opens with.
 * @param {Document|null} doc
 */
export function fillEscalation(doc) {
  line(byId(doc, 'esik'), escalationNote(ESCALATION));
}

/**
 * The grid and its notes at time t.
 * @param {Controller} ctx
 * @param {AnswersCard} card
 * @param {number} t
 */
export function drawGrid(ctx, card, t) {
  const doc = ctx.world.document;
  const linkLost = ctx.linkLost?.(t) != null;
  const grid = card.grid(ctx.S.live, { online: ctx.S.onlineMap, guards: card.guards, linkLost }, t);
  setRows(byId(doc, 'yanit'), grid.headings, grid.rows, grid.key, GRID_COLUMNS);
  line(byId(doc, 'sahte'), grid.notes.refused);
  line(byId(doc, 'dogrulama-not'), grid.notes.unverified);
}

/**
 * The Halvik hits block, rebuilt only when the newest hit changes.
 * @param {Controller} ctx
 * @param {AnswersCard} card
 */
export function drawHits(ctx, card) {
  const doc = ctx.world.document;
  const list = card.hits(ctx.S.live);
  const box = byId(doc, 'vuruslar');
  show(box, !list.hidden);
  const ul = byId(doc, 'vurus-liste');
  if (!doc || !ul || card.hitsKey === list.key) return;
  ul.replaceChildren(...list.lines.map((h) => make(doc, 'li', {}, [
    make(doc, 'small', { text: h.time }), ' ',
    make(doc, 'b', { text: h.name }), h.text,
    h.closed ? make(doc, 'span', { class: 'kapandi', text: h.outcome }) : h.outcome,
  ])));
  card.hitsKey = list.key;
}
