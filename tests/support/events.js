// Desk events as the tests spell them again and again.

/**
 * A trader's join: its id, name and location, and the trader's box key (`x`) unless `key` is
 * false, as an app that has not made one yet sends it.
 * @param {{ id: string, box?: { publicKey: string } }} person a sealed desk's trader
 * @param {string} name
 * @param {string} [location]
 * @param {{ key?: boolean }} [opts]
 */
export function joinOf(person, name, location = 'London', { key = true } = {}) {
  return { t: 'join', id: person.id, name, location, ...(key && person.box ? { x: person.box.publicKey } : {}) };
}
