// The card "Who has answered" on the page: the answers grid, the notes under it and the
// Halvik hits, drawn from their models (answers.js, hits.js) through their caches, so a tick
// that changes nothing touches nothing on the page.

import { ids } from '../ids.js';
import { ESCALATION } from '../../signal.js';
import { answersGridCache, escalationNote, guardIds } from '../models/answers.js';
import { hitListCache } from '../models/hits.js';
import { byId, line, make, show, wire } from './dom.js';
import { setRows } from './tables.js';
import {
  DEFAULT_ORDER, foldRow, gridHeadings, orderRows, readOrder, redLineText, redMeaning, turnedRed,
} from '../models/grid-view.js';
import { fitGrid, keepFit, watchFit } from './grid-fit.js';
import { orderKey } from '../../store.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/answers.js').GuardIds} GuardIds
 * @typedef {import('../models/grid-view.js').Order} Order
 * @typedef {{ grid: ReturnType<typeof answersGridCache>, hits: ReturnType<typeof hitListCache>,
 *             guards: GuardIds, hitsKey: string|null, order: Order|null,
 *             shown: { grid: any, order: Order|null, rows: any[], headings: any[] },
 *             red: Set<string>|null, pointing: string|null, fitKey: string|null }} AnswersCard
 *   `shown` is the grid as last laid out; `red` the traders whose rows were red at the last
 *   drawing (null before the first); `pointing` the trader the red-row line points at;
 *   `fitKey` the rows the grid was last fitted to from no steps at all
 */

/**
 * How the grid's columns look (desk.css): the trader's name and location give way and are cut
 * to fit, the counts and durations are right-aligned, the durations' headings take two lines,
 * and the status stays in view when the grid has to scroll.
 */
export const GRID_COLUMNS = Object.freeze([
  'kes ad', 'imza', 'kes yer', '', '', 'halvik', 'sayi', 'sayi', 'sayi sure', 'sayi sure', 'durum', 'sil',
]);

/**
 * The card's caches for the life of the page.
 * @param {GuardIds} [guards] the add-on presence ids (hashed once per trader)
 * @returns {AnswersCard}
 */
export function answersCard(guards = guardIds()) {
  return {
    grid: answersGridCache(), hits: hitListCache(), guards, hitsKey: null, order: null,
    shown: { grid: null, order: null, rows: [], headings: [] }, red: null, pointing: null, fitKey: null,
  };
}

/**
 * Fills the escalation note from the thresholds the console opens with.
 * @param {Document|null} doc
 */
export function fillEscalation(doc) {
  line(byId(doc, ids.thresholds), escalationNote(ESCALATION));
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
  if (card.order === null) startOrder(ctx, card);
  const order = card.order ?? DEFAULT_ORDER;
  const shown = card.shown;
  if (shown.grid !== grid || shown.order !== order) {
    card.shown = { grid, order, rows: orderRows(grid.rows, order).map(foldRow), headings: gridHeadings(grid.headings) };
  }
  const table = byId(doc, ids.answers);
  if (setRows(table, card.shown.headings, card.shown.rows, `${order}:${grid.key}`, GRID_COLUMNS)) {
    // Which rows there are decides the widths; an answer only changes cells in them.
    const fitKey = `${order}:${grid.rows.map((r) => r.person).join(',')}`;
    if (card.fitKey === fitKey) keepFit(table);
    else fitGrid(table);
    card.fitKey = fitKey;
  }
  watchFit(table);
  line(byId(doc, ids.forged), grid.notes.refused);
  line(byId(doc, ids.storeFull), grid.notes.full);
  line(byId(doc, ids.verifyNote), grid.notes.unverified);
  drawRedLine(ctx, card, grid, t);
}

/**
 * The order control: the stored choice for this desk, and a change stored and drawn at once.
 * @param {Controller} ctx
 * @param {AnswersCard} card
 */
function startOrder(ctx, card) {
  const key = orderKey(String(ctx.S.channel ?? ''));
  card.order = readOrder(ctx.store.get(key, null));
  const select = /** @type {HTMLSelectElement|null} */ (byId(ctx.world.document, ids.answersOrder));
  if (!select) return;
  select.value = card.order;
  wire(select, 'change', () => {
    card.order = readOrder(select.value);
    ctx.store.set(key, card.order);
    drawGrid(ctx, card, Date.now());
  });
}

/**
 * The row of a trader in the grid, found by its Remove button.
 * @param {Document} doc
 * @param {string} person
 * @returns {HTMLElement|null}
 */
function rowOf(doc, person) {
  for (const b of doc.querySelectorAll(`#${ids.answers} button[data-id]`)) {
    if (b.getAttribute('data-id') === person) return b.closest('tr');
  }
  return null;
}

/**
 * Whether an element lies in the window, below the page's sticky header.
 * @param {HTMLElement} el
 */
function inView(el) {
  const doc = el.ownerDocument;
  const r = el.getBoundingClientRect();
  const top = doc.querySelector('header')?.getBoundingClientRect().bottom ?? 0;
  const height = doc.defaultView?.innerHeight ?? 0;
  return r.bottom > top && r.top < height;
}

/**
 * The line above the grid that points at a row that turned red out of view, with "Show" to
 * bring it there. It goes once the row is in view or no longer red. Rows already red when the
 * console opens are taken silently: the tone and the red rows say enough then.
 * @param {Controller} ctx
 * @param {AnswersCard} card
 * @param {import('../models/answers.js').Grid} grid
 * @param {number} t
 */
function drawRedLine(ctx, card, grid, t) {
  const doc = ctx.world.document;
  const box = byId(doc, ids.answersRed);
  if (!doc || !box) return;
  const red = new Set(grid.rows.filter((r) => r.cls === 'kotu').map((r) => r.person));
  const fresh = card.red && !ctx.S.booting ? turnedRed(card.red, grid.rows) : [];
  card.red = red;
  for (const person of fresh) {
    const row = rowOf(doc, person);
    if (row && !inView(row)) card.pointing = person;
  }
  if (card.pointing !== null) {
    const row = rowOf(doc, card.pointing);
    if (!red.has(card.pointing) || !row || inView(row)) card.pointing = null;
  }
  const person = card.pointing;
  const who = person === null ? null : grid.rows.find((r) => r.person === person);
  const meaning = person === null ? null : redMeaning(ctx.S.live.desk, person, t);
  const text = who && meaning !== null ? redLineText(String(who.cells[0]), meaning) : '';
  const span = box.querySelector('span');
  if (span && span.textContent !== text) span.textContent = text;
  show(box, !!text);
  const button = box.querySelector('button');
  wire(button, 'click', () => {
    const at = card.pointing === null ? null : rowOf(doc, card.pointing);
    if (at) at.scrollIntoView({ block: 'center' });
    card.pointing = null;
    show(box, false);
  });
}

/**
 * The Halvik hits block, rebuilt only when the newest hit changes.
 * @param {Controller} ctx
 * @param {AnswersCard} card
 */
export function drawHits(ctx, card) {
  const doc = ctx.world.document;
  const list = card.hits(ctx.S.live);
  const box = byId(doc, ids.hits);
  show(box, !list.hidden);
  const ul = byId(doc, ids.hitList);
  if (!doc || !ul || card.hitsKey === list.key) return;
  ul.replaceChildren(...list.lines.map((h) => make(doc, 'li', {}, [
    make(doc, 'small', { text: h.time }), ' ',
    make(doc, 'b', { text: h.name }), h.text,
    h.closed ? make(doc, 'span', { class: 'kapandi', text: h.outcome }) : h.outcome,
  ])));
  card.hitsKey = list.key;
}
