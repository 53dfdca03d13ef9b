// What the invite panel offers: the invite link, the head key backup and the key check line.

import { backupName, backupText, inviteLink, inviteOf } from '../../kasa.js';

/**
 * @typedef {{ link: string, backupName: string, backupText: string }} InviteModel
 */

/**
 * The line that lets the head and a trader compare the head key by voice.
 * @param {string|null} print the key's fingerprint, four groups of four hex digits
 * @returns {string}
 */
export function keyCheckText(print) {
  return print ? `Key check: ${print}. Read it out to a trader who asks; their screen shows the same.` : '';
}

/**
 * The invite link and the backup file of a head entry; null when the entry holds no desk.
 * @param {Record<string, any>|null} entry
 * @param {string} site the site origin
 * @returns {InviteModel|null}
 */
export function inviteModel(entry, site) {
  if (!entry || typeof entry.code !== 'string' || typeof entry.publicKey !== 'string') return null;
  const name = typeof entry.name === 'string' ? entry.name : '';
  const { code, publicKey, privateJwk, relay } = entry;
  return {
    link: inviteLink(site, inviteOf(code, publicKey)),
    backupName: backupName(name),
    backupText: backupText({ name, code, publicKey, privateJwk, relay }),
  };
}
