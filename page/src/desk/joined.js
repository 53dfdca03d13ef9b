// The desks this app joined as a trader, so the start view can open each one again with one
// click: channel → { invite, name }, kept beside the member record of that desk. The invite is
// the one the trader screen was opened with (desk code and head key), the name the desk's
// latest name as this app saw it.

import { parseInvite } from './kasa.js';
import { memberKey, movedKey } from './store.js';
import { isObject, isTraderId } from './util.js';

/** Every desk this app joined as a trader: channel → { invite, name }. */
export const JOINED = 'lumora.joined';

/**
 * @typedef {{ channel: string, label: string, location: string, href: string }} JoinedDesk
 */

/**
 * The joined map; anything damaged into another form reads as empty.
 * @param {Pick<import('./store.js').Store, 'get'>} store
 * @returns {Record<string, any>}
 */
function readJoined(store) {
  const map = store.get(JOINED, {});
  return isObject(map) ? map : {};
}

/**
 * Notes that this app is a trader on a desk (at each opening of its screen and whenever the
 * desk's name changes). Writes only when something changed; a refused write loses nothing but
 * the entry in the start view's list.
 * @param {import('./store.js').Store} store
 * @param {string} channel
 * @param {string} invite
 * @param {unknown} name the desk's name, when the page has one
 */
export function noteJoined(store, channel, invite, name) {
  const map = readJoined(store);
  const had = Object.hasOwn(map, channel) && isObject(map[channel]) ? map[channel] : null;
  const deskName = typeof name === 'string' && name ? name : typeof had?.name === 'string' ? had.name : '';
  if (had && had.invite === invite && had.name === deskName) return;
  store.put(JOINED, { ...map, [channel]: { invite, name: deskName } });
}

/**
 * The desks to list, in the order they were first joined: those with a member record and an
 * invite that still reads, leaving out desks this app followed to a new key (the new one is
 * listed in their place).
 * @param {Pick<import('./store.js').Store, 'get'>} store
 * @returns {JoinedDesk[]}
 */
export function joinedList(store) {
  /** @type {JoinedDesk[]} */
  const out = [];
  for (const [channel, e] of Object.entries(readJoined(store))) {
    if (!isObject(e) || typeof e.invite !== 'string') continue;
    try {
      parseInvite(e.invite);
    } catch {
      continue;
    }
    const member = store.get(memberKey(channel), null);
    if (!isObject(member) || !isTraderId(member.id)) continue;
    if (store.get(movedKey(channel), null) !== null) continue;
    out.push({
      channel,
      label: typeof e.name === 'string' && e.name.trim() ? e.name : 'Desk',
      location: typeof member.location === 'string' ? member.location : '',
      href: '#join=' + e.invite,
    });
  }
  return out;
}
