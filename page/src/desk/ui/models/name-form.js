// What the name form shows, and the name and location as stored.

import { LIMITS, cleanText } from '../../live.js';

/**
 * @typedef {{ heading: string, name: string, location: string }} NameFormModel
 */

/**
 * What the form shows: the heading, and for a name change the current name and location.
 * @param {unknown} deskName the desk's name as read so far (none at a first join)
 * @param {Record<string, any>|null} member the current member record, none at a first join
 * @returns {NameFormModel}
 */
export function nameFormModel(deskName, member) {
  const desk = typeof deskName === 'string' && deskName ? deskName : 'the desk';
  return {
    heading: `Join ${desk}`,
    name: member && typeof member.name === 'string' ? member.name : '',
    location: member && typeof member.location === 'string' ? member.location : '',
  };
}

/**
 * The name and location as stored: cleaned, "Desk" for an empty location; null when the name
 * is empty.
 * @param {unknown} name
 * @param {unknown} location
 * @returns {{ name: string, location: string }|null}
 */
export function cleanName(name, location) {
  const n = cleanText(name, LIMITS.name);
  if (!n) return null;
  return { name: n, location: cleanText(location, LIMITS.location) || 'Desk' };
}
