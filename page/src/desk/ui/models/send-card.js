// The card "Send a signal", its pure side: the console's own state, the prompt and the look of
// the targets block for the armed signal, the target tiles, and what a key press does. The
// writer in console.js puts these on the page; nothing here touches the DOM.

import { targets } from '../../live.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../signal.js').Signal} Signal
 * @typedef {{ signal: string, to: string }} LastSend
 * @typedef {{ armed: string|null, last: LastSend|null, editing: boolean, saving: boolean,
 *             draft: Signal[]|null }} ConsoleState the console's state for the life of the
 *   page: the armed signal, the latest send, edit mode with its draft board, and whether an
 *   edited board is being posted
 * @typedef {{ to: string, key: string, name: string, note: string, group: boolean }} Tile
 * @typedef {{ people: Tile[], groups: Tile[], empty: boolean, key: string }} Tiles
 * @typedef {{ key: any, ctrl?: boolean, meta?: boolean, alt?: boolean, inInput?: boolean,
 *             onButton?: boolean, repeat?: boolean }} KeyFacts a key press as the handler sees
 *   it: the key's name, the modifiers held, whether its target lies inside an input control,
 *   whether focus is on a button or a link, and whether it is the keyboard's auto-repeat
 * @typedef {{ do: 'none' }
 *   | { do: 'arm', signal: string }
 *   | { do: 'fire', to: string }
 *   | { do: 'repeat', signal: string, to: string }
 *   | { do: 'disarm' }} KeyAction
 */

export const PICK_FIRST = 'Pick a signal first.';
export const PICK_NUDGE = 'Pick a signal first: click one or press its number.';
export const NO_TRADERS = 'No traders yet. Send them the invite link; they appear here as they join.';
/** The key cap of a trader past the tenth, who has no key. */
export const NO_KEY = '·';
/** The targets block's colour while nothing is armed. */
export const NEUTRAL = 'var(--border-2)';

/** @returns {ConsoleState} */
export function consoleState() {
  return { armed: null, last: null, editing: false, saving: false, draft: null };
}

/**
 * The armed signal as it is on the desk's board now, or undefined.
 * @param {Live} live
 * @param {string|null} armed
 * @returns {Signal|undefined}
 */
export function armedSignal(live, armed) {
  return armed === null ? undefined : live.desk.board.find((s) => s.id === armed);
}

/**
 * The prompt of the targets block.
 * @param {Live} live
 * @param {string|null} armed
 */
export function promptText(live, armed) {
  const s = armedSignal(live, armed);
  return s ? `${s.label}: now pick who gets it.` : PICK_FIRST;
}

/**
 * The look of the targets block: ready (class `hazir`) while a signal is armed, in its colour.
 * @param {Live} live
 * @param {string|null} armed
 * @returns {{ ready: boolean, colour: string }}
 */
export function targetsLook(live, armed) {
  const s = armedSignal(live, armed);
  return s ? { ready: true, colour: s.colour } : { ready: false, colour: NEUTRAL };
}

/**
 * The target tiles: traders in target order, then, while the desk has traders, Everyone and
 * the locations. The key is equal exactly when the tiles are the same.
 * @param {Live} live
 * @returns {Tiles}
 */
export function targetTiles(live) {
  const t = targets(live);
  const people = t.people.map((p) => ({
    to: p.id,
    key: p.key ? p.key.toUpperCase() : NO_KEY,
    name: String(p.name ?? ''),
    note: String(p.location ?? ''),
    group: false,
  }));
  const groups = people.length === 0 ? [] : t.groups.map((g) => ({
    to: g.to,
    key: g.key ? g.key.toUpperCase() : NO_KEY,
    name: g.name,
    note: g.note,
    group: true,
  }));
  const key = JSON.stringify([people, groups]);
  return { people, groups, empty: people.length === 0, key };
}

/** @type {KeyAction} */
const NOTHING = Object.freeze({ do: 'none' });

/**
 * What a key press does on the console, by the handler's rules: modifiers, edit mode and input
 * controls stop it; a signal key arms; a trader key, or a group key while there are traders,
 * sends the armed signal; Enter repeats the last send unless focus is on a button or a link;
 * Escape disarms. Every action but disarming suppresses the key's default.
 * @param {KeyFacts} facts
 * @param {ConsoleState} st
 * @param {Live} live
 * @returns {KeyAction}
 */
export function keyAction(facts, st, live) {
  if (facts.ctrl || facts.meta || facts.alt || st.editing || facts.inInput) return NOTHING;
  // A held key must never send again and again.
  if (facts.repeat) return NOTHING;
  const key = typeof facts.key === 'string' ? facts.key.toLowerCase() : '';
  if (key === '') return NOTHING;
  const signal = live.desk.board.find((s) => s.key === key);
  if (signal) return { do: 'arm', signal: signal.id };
  const t = targets(live);
  const person = t.people.find((p) => p.key === key);
  if (person) return { do: 'fire', to: person.id };
  if (t.people.length > 0) {
    const group = t.groups.find((g) => g.key === key);
    if (group) return { do: 'fire', to: group.to };
  }
  if (key === 'enter' && st.last && !facts.onButton) {
    return { do: 'repeat', signal: st.last.signal, to: st.last.to };
  }
  if (key === 'escape' || key === 'esc') return { do: 'disarm' };
  return NOTHING;
}

/**
 * Whether a key action suppresses the key's default (Escape keeps it, as does a key that did
 * nothing).
 * @param {KeyAction} action
 */
export const suppresses = (action) => action.do !== 'none' && action.do !== 'disarm';

/**
 * A click on a board signal: arms it, or disarms it when it is the armed one.
 * @param {string|null} armed
 * @param {string} id
 * @returns {string|null} the signal armed afterwards
 */
export const clickArm = (armed, id) => (armed === id ? null : id);
