// The card "Signal log" on the page: the newest signals with their Cancel buttons, the
// footnote, the kept notes, and the two downloads of the whole log. The table is drawn from
// its model (log-view.js) through its cache; the downloads are built afresh from the desk at
// each press.

import { ids } from '../ids.js';
import { logDesk } from '../../live.js';
import { logCsv, logFileName, logWorkbook } from '../../signal.js';
import { messageOf } from '../../util.js';
import { cancelEvent, cancelLost, signalLogCache, trimNotice } from '../models/log-view.js';
import { byId, line, show } from './dom.js';
import { announce } from './frame.js';
import { setRows } from './tables.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../../live.js').Live} Live
 * @typedef {{ log: ReturnType<typeof signalLogCache>, told: number }} LogCard the table's
 *   cache and the trimmed count last announced
 */

/** @returns {LogCard} */
export function logCard() {
  return { log: signalLogCache(), told: 0 };
}

/**
 * What the desk copy holds, as the kept notes read it.
 * @param {Controller['S']} S
 */
export const copyState = (S) => ({
  baseLast: S.base && Number.isFinite(S.base.last) ? S.base.last : 0,
  held: Array.isArray(S.records) ? S.records.length : 0,
  storeFull: S.storeFull === true,
});

/**
 * @param {HTMLElement|null} el
 * @param {boolean} on
 */
function enable(el, on) {
  const b = /** @type {HTMLButtonElement|null} */ (el);
  if (b && b.disabled === on) b.disabled = !on;
}

/**
 * The log table, its footnote and the kept notes at time t; announces trimmed signals.
 * @param {Controller} ctx
 * @param {LogCard} card
 * @param {number} t
 */
export function drawLog(ctx, card, t) {
  const doc = ctx.world.document;
  const log = card.log(ctx.S.live, copyState(ctx.S), t);
  const table = byId(doc, ids.log);
  show(byId(doc, ids.logEmpty), log.empty);
  show(table, !log.empty);
  enable(byId(doc, ids.downloadCsv), log.downloads);
  enable(byId(doc, ids.downloadXlsx), log.downloads);
  if (!log.empty) {
    // the Cancel column shows no heading; it has one for screen readers
    setRows(table, log.headings.map((h) => (h ? h : { text: '', hidden: 'Cancel' })), log.rows, log.key);
    line(byId(doc, ids.logMore), log.footnote);
  }
  drawKept(ctx, card, log.kept);
}

/**
 * The kept notes, and the announcement when more signals were trimmed than last told.
 * @param {Controller} ctx
 * @param {LogCard} card
 * @param {string} kept
 */
export function drawKept(ctx, card, kept) {
  const doc = ctx.world.document;
  line(byId(doc, ids.logKept), kept);
  const notice = trimNotice(card.told, ctx.S.live.trimmed?.count ?? 0, ctx.S.booting);
  card.told = notice.told;
  if (notice.text) announce(doc, notice.text);
}

/**
 * Posts the cancel of an item; a failure is a lost send. The row changes when the record
 * comes back.
 * @param {Controller} ctx
 * @param {string} item
 */
export async function cancelItem(ctx, item) {
  try {
    await ctx.headSend(cancelEvent(item));
  } catch (e) {
    ctx.lost(cancelLost(messageOf(e)));
  }
}

/**
 * The name the log files and the workbook's title carry.
 * @param {Live} live
 * @param {string} storedName
 */
const deskName = (live, storedName) => live.name || storedName;

/**
 * The CSV download of the whole log, handed to the host's save.
 * @param {Controller} ctx
 * @param {string} storedName
 */
export function downloadCsv(ctx, storedName) {
  const live = ctx.S.live;
  const name = deskName(live, storedName);
  return ctx.download(logCsv(logDesk(live)), logFileName(name, ctx.world.now(), 'csv'), 'text/csv');
}

/**
 * The workbook download of the whole log, titled after the desk.
 * @param {Controller} ctx
 * @param {string} storedName
 */
export function downloadWorkbook(ctx, storedName) {
  const live = ctx.S.live;
  const name = deskName(live, storedName);
  const bytes = logWorkbook(logDesk(live), { title: `${name || 'Desk'} signal log` });
  return ctx.download(bytes, logFileName(name, ctx.world.now(), 'xlsx'),
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet');
}
