// Keys on the trader screen: with nothing on the page focused, Enter or Space answers the top
// signal as its button would (Seen, then Done), so a trader under pressure need not find the
// button. A key held down answers once: its repeats are let go, never a second answer.
import { ids } from '../ids.js';

/**
 * Whether a key press is one that answers: Enter or Space, no modifier, not a repeat, and the
 * page's focus on nothing in particular (the page itself or the trader screen), so a focused
 * button, link or field keeps the key for itself.
 * @param {{ key: string, repeat?: boolean, ctrlKey?: boolean, metaKey?: boolean, altKey?: boolean,
 *           shiftKey?: boolean, defaultPrevented?: boolean }} ev
 * @param {Element|null} active the focused element
 * @param {Element|null} screen the trader screen's section
 */
export function answersKey(ev, active, screen) {
  if (ev.key !== 'Enter' && ev.key !== ' ') return false;
  if (ev.repeat || ev.ctrlKey || ev.metaKey || ev.altKey || ev.shiftKey || ev.defaultPrevented) return false;
  if (!screen || /** @type {HTMLElement} */ (screen).hidden) return false;
  const doc = screen.ownerDocument;
  return !active || active === doc.body || active === doc.documentElement || active === screen;
}

/**
 * Listens for the answering keys on the page, once per page.
 * @param {Document|null} doc
 * @param {() => void} answer runs the answer button's action
 */
export function wireTraderKeys(doc, answer) {
  if (!doc || wired.has(doc)) return;
  wired.add(doc);
  doc.addEventListener('keydown', (ev) => {
    if (!answersKey(ev, doc.activeElement, doc.getElementById(ids.trader))) return;
    // Space would scroll the page, Enter does nothing else here
    ev.preventDefault();
    answer();
  });
}

/** @type {WeakSet<Document>} */
const wired = new WeakSet();
