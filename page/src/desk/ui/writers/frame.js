// The page frame every view shares: which section shows, the window title, the connection
// indicator in the header and the announcement line.

import { ids } from '../ids.js';
import { byId, setText, show } from './dom.js';

/** The page's view sections; exactly one shows at a time. */
export const SECTIONS = Object.freeze([ids.startView, ids.nameView, ids.console, ids.trader]);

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
