// What the start view shows: the desks this app heads and the state of its cards.

import { INVITE_PATH } from '../../kasa.js';
import { isObject } from '../../util.js';

/**
 * @typedef {{ error?: string|null, joinError?: string|null, relayError?: string|null, busy?: boolean }} StartState
 * @typedef {{ channel: string, label: string, href: string }} DeskLink
 * @typedef {{ desks: DeskLink[], desksHidden: boolean, error: string, joinError: string,
 *             relayError: string, busy: boolean, invitePlaceholder: string }} StartModel
 */

/**
 * The desks this app heads, in the map's order, leaving out those that moved to a new key.
 * @param {Record<string, any>} heads
 * @returns {DeskLink[]}
 */
export function deskList(heads) {
  return Object.entries(heads)
    .filter(([, e]) => isObject(e) && (e.movedTo === undefined || e.movedTo === null || e.movedTo === ''))
    .map(([channel, e]) => ({
      channel,
      label: typeof e.name === 'string' && e.name.trim() ? e.name : 'Desk',
      href: '#head=' + channel,
    }));
}

/**
 * What the start view shows.
 * @param {Record<string, any>} heads
 * @param {StartState} state
 * @param {string} site the site origin
 * @returns {StartModel}
 */
export function startModel(heads, state, site) {
  const desks = deskList(heads);
  return {
    desks,
    desksHidden: desks.length === 0,
    error: state.error || '',
    joinError: state.joinError || '',
    relayError: state.relayError || '',
    busy: state.busy === true,
    invitePlaceholder: site + INVITE_PATH + '…',
  };
}
