// What the page frame shows: the window title and the connection indicator.

import { linkText } from '../../relay.js';

const STATES = ['connecting', 'live', 'polling', 'reconnecting', 'down'];

/** The window title until a view sets its own. */
export const PAGE_TITLE = 'Lumora · Tarvel';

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
