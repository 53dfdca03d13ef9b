// The console's board of signals, its pure side: the buttons it shows with the armed one
// checked, and editing the meanings and ring flags in a draft that is checked as it is typed
// and posted only when it differs from the desk's board.

import { checkBoard } from '../../signal.js';
import { LIMITS as DESK_LIMITS } from '../../live.js';

/**
 * @typedef {import('../../signal.js').Signal} Signal
 * @typedef {import('../../signal.js').Escalation} Escalation
 * @typedef {Signal & { checked: boolean }} BoardButton
 * @typedef {{ rows: BoardButton[], key: string }} BoardView
 * @typedef {{ stay: true, problem: string }
 *   | { stay: false, post: { t: 'board', name: string, board: Signal[], escalation: Escalation }|null }} SaveStep
 */

export const EDIT = 'Edit signals';
export const SAVE = 'Save signals';
export const RINGS = 'Rings until answered';
/** The longest meaning a person can type. */
export const MEANING_MAX = 40;

/**
 * The board outside edit mode: one button per signal in board order, the armed one checked.
 * The key covers the edit flag, the board and the armed signal, as the drawing depends on
 * nothing else.
 * @param {readonly Signal[]} board
 * @param {string|null} armed
 * @returns {BoardView}
 */
export function boardView(board, armed) {
  const rows = board.map((s) => ({
    id: s.id, key: s.key, label: s.label, colour: s.colour, sticky: s.sticky === true, checked: s.id === armed,
  }));
  return { rows, key: JSON.stringify([false, board, armed]) };
}

/** The accessible name of a meaning field. */
/** @param {string} key */
export const meaningName = (key) => `Meaning of signal ${key}`;

/**
 * A draft of the desk's board: a copy whose meanings and ring flags the head changes.
 * @param {readonly Signal[]} board
 * @returns {Signal[]}
 */
export function startDraft(board) {
  return board.map((s) => ({ ...s }));
}

/**
 * The draft with one signal's meaning or ring flag changed; ids, keys and colours never.
 * A meaning longer than a field takes is cut as the field would cut it.
 * @param {readonly Signal[]} draft
 * @param {number} index
 * @param {{ label?: string, sticky?: boolean }} change
 * @returns {Signal[]}
 */
export function editDraft(draft, index, change) {
  return draft.map((s, i) => {
    if (i !== index) return s;
    const next = { ...s };
    if (typeof change.label === 'string') next.label = change.label.slice(0, MEANING_MAX);
    if (typeof change.sticky === 'boolean') next.sticky = change.sticky;
    return next;
  });
}

/**
 * The first problem of a draft, or null: with only meanings editable, "Signal {n} needs a
 * meaning."
 * @param {readonly Signal[]} draft
 * @returns {string|null}
 */
export function draftProblem(draft) {
  return checkBoard(draft)[0] ?? null;
}

/**
 * What "Save signals" does with a draft: stay in edit mode on a problem; otherwise leave it,
 * posting the board (meanings trimmed, with the desk's name and escalation) only when the
 * draft differs from the desk's board as it was serialised, before trimming.
 * @param {readonly Signal[]} draft
 * @param {{ name: string, board: readonly Signal[], escalation: Escalation }} desk
 * @returns {SaveStep}
 */
export function saveStep(draft, desk) {
  const problem = draftProblem(draft);
  if (problem) return { stay: true, problem };
  if (JSON.stringify(draft) === JSON.stringify(desk.board)) return { stay: false, post: null };
  return {
    stay: false,
    post: {
      t: 'board',
      name: String(desk.name ?? '').slice(0, DESK_LIMITS.name),
      board: draft.map((s) => ({ ...s, label: s.label.trim() })),
      escalation: { ...desk.escalation },
    },
  };
}

/**
 * The lost send of an edited board that did not go out.
 * @param {string} reason
 */
export const boardLost = (reason) => `The signal board was not saved: ${reason}`;
