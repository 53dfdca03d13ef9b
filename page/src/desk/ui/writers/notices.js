// The error line of each view and the head's list of lost sends.

import { ids } from '../ids.js';
import { byId, line, make, show } from './dom.js';

/** The error line of a view: the console has its own, every other view the trader screen's. */
/** @param {string|null} role */
export const errorLineId = (role) => (role === 'head' ? ids.sendError : ids.traderError);

/**
 * @param {Document|null} doc
 * @param {string|null} role
 * @param {string|null|undefined} message hidden when null or empty
 */
export function drawError(doc, role, message) {
  line(byId(doc, errorLineId(role)), message);
}

/**
 * @param {Document|null} doc
 * @param {{ hidden: boolean, lines: string[] }} model
 * @param {() => void} dismiss
 */
export function drawLosses(doc, model, dismiss) {
  const box = byId(doc, ids.lostSends);
  if (!doc || !box) return;
  show(box, !model.hidden);
  const button = make(doc, 'button', { type: 'button', class: 'ikincil', text: 'Dismiss' });
  button.addEventListener('click', dismiss);
  box.replaceChildren(...model.lines.map((t) => make(doc, 'p', { text: t })), ...(model.hidden ? [] : [button]));
}
