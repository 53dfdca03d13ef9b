// The page frame every view shares: which section shows, the window title, the connection
// indicator in the header and the announcement line.

import { ids } from '../ids.js';
import { linkText } from '../../relay.js';
import { byId, setText, show } from './dom.js';

/** The window title until a view sets its own. */
export const PAGE_TITLE = 'Lumora · Tarvel';

/** The page's view sections; exactly one shows at a time. */
export const SECTIONS = Object.freeze([ids.startView, ids.nameView, ids.console, ids.trader]);

const STATES = ['connecting', 'live', 'polling', 'reconnecting', 'down'];

/**
 * A view's window title.
 * @param {unknown} name the desk's name; "Desk" when it has none
 */
export function titleFor(name) {
  return `${typeof name === 'string' && name ? name : 'Desk'} · Lumora`;
}

/**
 * What the connection indicator shows: hidden until the desk's first catch-up starts, then the
 * state (for the look) and the text of the latest link status.
 * @param {any} link the relay listener's latest status
 * @param {boolean} shown whether the first catch-up has started
 * @param {number} now epoch ms
 * @returns {{ hidden: boolean, state: string, text: string }}
 */
export function linkModel(link, shown, now) {
  const state = link && STATES.includes(link.state) ? link.state : 'connecting';
  return { hidden: !shown, state, text: linkText(link, now) };
}

/**
 * @param {Document|null} doc
 * @param {{ hidden: boolean, state: string, text: string }} model
 */
export function drawLink(doc, model) {
  const el = byId(doc, ids.connection);
  if (!el) return;
  show(el, !model.hidden);
  if (el.dataset.durum !== model.state) el.dataset.durum = model.state;
  setText(el, model.text);
}

/**
 * Shows one view section and hides the others.
 * @param {Document|null} doc
 * @param {string|null} id one of SECTIONS; none hides them all
 */
export function showView(doc, id) {
  for (const s of SECTIONS) show(byId(doc, s), s === id);
}

/**
 * @param {Document|null} doc
 * @param {string} title
 */
export function setTitle(doc, title) {
  if (doc && doc.title !== title) doc.title = title;
}

/**
 * Puts a short confirmation on the announcement line (read aloud, never seen). The same text
 * twice in a row is announced again.
 * @param {Document|null} doc
 * @param {string} text
 */
export function announce(doc, text) {
  const el = byId(doc, ids.announcer);
  if (!el) return;
  if (el.textContent === text) el.textContent = '';
  el.textContent = text;
}
