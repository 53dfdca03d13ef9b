// "Desk risk": base limits, a fader strip per trader and the master, four pads, and sending
// the result to the desk as one policy event. Pure: the mixer's state and the live desk in,
// a new state or what the card shows out. The DOM writer keeps the state, calls `follow` at
// the start of every draw, writes `mixerCard` and posts what `sendPlan` and `policyEvent` make.

import { FIELDS, changeText, changes, cleanPolicy, effective } from '../../limits.js';
import { isTraderId, targets } from '../../live.js';
import { lotText } from './answers.js';
import { clockText, isNumber } from './format.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../limits.js').Policy} Policy
 * @typedef {import('../../limits.js').Limits} Limits
 * @typedef {import('../../midi.js').Pad} Pad
 * @typedef {{ mix: any, touched: boolean, texts: Record<string, string>, error: string|null }} MixState
 *   `mix` the pending policy (values not yet cleaned), null until the first draw and after
 *   undo; `touched` the head moved something since the last send or undo; `texts` what the
 *   head typed into the number inputs, so a rebuilt input shows it as typed; `error` the
 *   card's error line, null while hidden
 * @typedef {{ id: string, kind: 'bool', label: string, checked: boolean }} CheckInput
 * @typedef {{ id: string, kind: 'number', label: string, min: number, max: number,
 *             step: number, placeholder: string, value: string }} NumberInput
 * @typedef {CheckInput|NumberInput} BaseInput
 * @typedef {{ strip: string, target: string, name: string, location: string,
 *             aria: string, value: number, spoken: string, valueText: string, lot: string,
 *             changed: boolean, stopped: boolean }} Strip
 *   `strip` the trader id or "master"; `target` what a MIDI learn click on it picks: "master",
 *   or "trader:" and the strip's place among the trader strips, from 1
 * @typedef {{ ped: Pad, text: string, master: number, pressed: boolean }} PadView
 * @typedef {{ person: string, note: string }} Notice
 * @typedef {{ policy: Policy, notices: Notice[] }} SendPlan
 * @typedef {{ t: 'policy', policy: Policy, items: { id: string, person: string, note: string }[] }} PolicyEvent
 * @typedef {{ inputs: BaseInput[], strips: Strip[], pads: PadView[], lit: Pad|null,
 *             dirty: boolean, count: number, status: string,
 *             send: { enabled: boolean, text: string }, undo: { enabled: boolean },
 *             error: string|null, stripsKey: string, key: string }} MixerCard
 */

/** The pads, in card order: each sets the master fader and nothing else. */
export const PAD_TABLE = Object.freeze([
  { ped: 'normal', text: 'Normal', master: 100 },
  { ped: 'half', text: 'Half risk', master: 50 },
  { ped: 'defensive', text: 'Defensive', master: 25 },
  { ped: 'freeze', text: 'No new trades', master: 0 },
].map((p) => Object.freeze(/** @type {{ ped: Pad, text: string, master: number }} */ (p))));

/** The pad that posts the limits as soon as it is pressed. */
export const FREEZE = 'freeze';

const NO_LIMITS = 'No limits sent yet.';

/** @param {number} n */
const traders = (n) => (n === 1 ? 'trader' : 'traders');

/**
 * A fader value as a whole per cent: nearest whole number, halves upward, within 0..100.
 * @param {number} v
 */
const percent = (v) => Math.min(100, Math.max(0, Math.floor(v + 0.5)));

/** @returns {MixState} */
export function mixerState() {
  return { mix: null, touched: false, texts: {}, error: null };
}

/**
 * Whether two policies come to the same once cleaned: every base value, every risk entry
 * (an entry at 100 is not the same as none) and the master.
 * @param {any} a
 * @param {any} b
 */
export function samePolicy(a, b) {
  return sameClean(cleanPolicy(a), cleanPolicy(b));
}

/**
 * @param {Policy} a
 * @param {Policy} b
 */
function sameClean(a, b) {
  if (a.master !== b.master) return false;
  const base = /** @type {Record<string, any>} */ (a.base);
  const other = /** @type {Record<string, any>} */ (b.base);
  for (const f of FIELDS) if (base[f.id] !== other[f.id]) return false;
  const ka = Object.keys(a.risk);
  if (ka.length !== Object.keys(b.risk).length) return false;
  return ka.every((id) => Object.hasOwn(b.risk, id) && b.risk[id] === a.risk[id]);
}

/**
 * Whether the card has something to send: a pending policy the head has touched that is not
 * what the desk has.
 * @param {MixState} state
 * @param {Live} live
 */
export function isDirty(state, live) {
  return state.mix !== null && state.mix !== undefined && state.touched &&
    !samePolicy(state.mix, live.policy);
}

/**
 * The start of every draw: while the head has touched nothing, the pending policy follows the
 * desk's. `rebuild` tells the writer the inputs and strips must be built anew.
 * @param {MixState} state
 * @param {Live} live
 * @returns {{ state: MixState, rebuild: boolean }}
 */
export function follow(state, live) {
  const none = state.mix === null || state.mix === undefined;
  if (!none && (state.touched || samePolicy(state.mix, live.policy))) return { state, rebuild: false };
  // The desk's policy is already clean; cleaning it again makes the deep copy.
  return { state: { ...state, mix: cleanPolicy(live.policy), touched: false, texts: {} }, rebuild: true };
}

/**
 * A trader's fader (`id` a trader id) or the master (`id` "master") set to a value from 0 to
 * 100. The same state back when there is no pending policy or the move means nothing.
 * @param {MixState} state
 * @param {string} id
 * @param {any} value a number, or the text of a range input
 * @returns {MixState}
 */
export function setFader(state, id, value) {
  const mix = state.mix;
  if (mix === null || mix === undefined) return state;
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (!isNumber(n)) return state;
  const v = percent(n);
  if (id === 'master') return { ...state, touched: true, mix: { ...mix, master: v } };
  // Only a trader id may become a risk key: anything else would be dropped on sending anyway.
  if (!isTraderId(id)) return state;
  const risk = mix.risk !== null && typeof mix.risk === 'object' ? mix.risk : {};
  return { ...state, touched: true, mix: { ...mix, risk: { ...risk, [id]: v } } };
}

/**
 * A base limit input changed: a checkbox's ticked state, or a number input's text (empty:
 * the limit is off; otherwise the number typed, kept even out of bounds, where cleaning
 * turns it off).
 * @param {MixState} state
 * @param {string} field a limit field id
 * @param {any} input true or false for the on/off field, the input's text for the others
 * @returns {MixState}
 */
export function setBase(state, field, input) {
  const mix = state.mix;
  const f = FIELDS.find((x) => x.id === field);
  if (mix === null || mix === undefined || !f) return state;
  const base = mix.base !== null && typeof mix.base === 'object' ? mix.base : {};
  if (f.kind === 'bool') {
    return { ...state, touched: true, mix: { ...mix, base: { ...base, [f.id]: input === true } } };
  }
  const text = typeof input === 'number' ? String(input) : typeof input === 'string' ? input : '';
  const n = text.trim() === '' ? null : Number(text);
  // A text that reads as no number is off, as cleaning would make it; null keeps the draft JSON.
  const v = isNumber(n) ? n : null;
  return {
    ...state,
    touched: true,
    mix: { ...mix, base: { ...base, [f.id]: v } },
    texts: { ...state.texts, [f.id]: text },
  };
}

/**
 * A pad pressed: the master goes to the pad's value, the trader faders stay. The same state
 * back for a name that is no pad or while there is no pending policy. The writer draws with a
 * rebuild, and for `FREEZE` sends at once.
 * @param {MixState} state
 * @param {string} name
 * @returns {MixState}
 */
export function pad(state, name) {
  const p = PAD_TABLE.find((x) => x.ped === name);
  if (!p || state.mix === null || state.mix === undefined) return state;
  return { ...state, touched: true, mix: { ...state.mix, master: p.master } };
}

/**
 * "Undo changes": the pending policy is dropped, so the next draw shows the desk's again.
 * @param {MixState} state
 * @returns {MixState}
 */
export function undo(state) {
  return { ...state, mix: null, touched: false, texts: {} };
}

/**
 * What "Send limits" posts: the cleaned pending policy, and a notice for each trader on the
 * desk, in desk order, whose effective limits it changes. Null while there is no pending
 * policy.
 * @param {MixState} state
 * @param {Live} live
 * @returns {SendPlan|null}
 */
export function sendPlan(state, live) {
  if (state.mix === null || state.mix === undefined) return null;
  const policy = cleanPolicy(state.mix);
  const sent = cleanPolicy(live.policy);
  /** @type {Notice[]} */
  const notices = [];
  for (const p of live.desk.people) {
    const list = changes(effective(sent, p.id), effective(policy, p.id));
    if (list.length) notices.push({ person: p.id, note: changeText(list) });
  }
  return { policy, notices };
}

/**
 * The `policy` event of a plan, with one reserved item id per notice, in order.
 * @param {SendPlan} plan
 * @param {readonly string[]} ids from `reserveItemIds(live, plan.notices.length)`
 * @returns {PolicyEvent}
 */
export function policyEvent(plan, ids) {
  if (ids.length < plan.notices.length) throw new Error('One item id is needed per notice.');
  return {
    t: 'policy',
    policy: plan.policy,
    items: plan.notices.map((n, i) => ({ id: ids[i], person: n.person, note: n.note })),
  };
}

/**
 * The announcement after a plan was posted.
 * @param {SendPlan} plan
 */
export function sentText(plan) {
  const n = plan.notices.length;
  return n > 0 ? `New limits sent to ${n} ${traders(n)}.` : 'Limits sent.';
}

/**
 * The post of a plan succeeded: the error line goes, and the card follows the desk again,
 * unless the head has moved something since the plan was made (a fader ridden while the post
 * was on its way): that move stays pending instead of being lost on the next draw.
 * @param {MixState} state
 * @param {SendPlan} plan
 * @returns {MixState}
 */
export function sendDone(state, plan) {
  const moved = state.mix !== null && state.mix !== undefined && !samePolicy(state.mix, plan.policy);
  return { ...state, touched: state.touched && moved, error: null };
}

/**
 * The post failed: the error line tells why; the faders and buttons stay as they are.
 * @param {MixState} state
 * @param {any} failure an error or its text
 * @returns {MixState}
 */
export function sendFailed(state, failure) {
  const reason = failure instanceof Error ? failure.message
    : typeof failure === 'string' ? failure : String(failure?.message ?? failure);
  return { ...state, error: `Not sent: ${reason}` };
}

// ---------------------------------------------------------------- the card

/**
 * The master strip's lot line.
 * @param {number} master
 */
export function masterText(master) {
  if (master <= 0) return 'No new trades';
  if (master < 50) return 'Defensive';
  if (master < 100) return 'Reduced';
  return 'Normal';
}

/**
 * A trader strip's lot line: the lot text, then the daily loss limit while trading is allowed.
 * @param {Limits} now
 */
export function lotLine(now) {
  const lot = lotText(now);
  return !now.blocked && isNumber(now.dailyLossPct) ? `${lot}, ${now.dailyLossPct}% a day` : lot;
}

/**
 * The base limit inputs, in field order, showing the pending values.
 * @param {MixState} state
 * @param {any} mix
 * @returns {BaseInput[]}
 */
function baseInputs(state, mix) {
  const base = mix && mix.base !== null && typeof mix.base === 'object' ? mix.base : {};
  return FIELDS.map((f) => {
    const v = Object.hasOwn(base, f.id) ? base[f.id] : null;
    if (f.kind === 'bool') return { id: f.id, kind: 'bool', label: f.label, checked: v === true };
    const typed = Object.hasOwn(state.texts, f.id) ? state.texts[f.id] : null;
    return {
      id: f.id,
      kind: 'number',
      label: f.unit ? `${f.label} (${f.unit})` : f.label,
      min: /** @type {number} */ (f.min),
      max: /** @type {number} */ (f.max),
      step: /** @type {number} */ (f.step),
      placeholder: 'Off',
      value: typed ?? (isNumber(v) ? String(v) : ''),
    };
  });
}

/**
 * Everything the "Desk risk" card shows for the state and the desk, with two redraw keys:
 * `stripsKey` changes exactly when the strips must be built anew (the traders, their names
 * and places, in console order), `key` exactly when anything on the card changes.
 * @param {MixState} state after `follow`
 * @param {Live} live
 * @returns {MixerCard}
 */
export function mixerCard(state, live) {
  const sent = cleanPolicy(live.policy);
  const hasMix = state.mix !== null && state.mix !== undefined;
  const now = hasMix ? cleanPolicy(state.mix) : sent;
  const dirty = hasMix && state.touched && !sameClean(now, sent);

  const people = targets(live).people;
  /** @type {Strip[]} */
  const strips = people.map((p, i) => {
    const after = effective(now, p.id);
    const before = effective(sent, p.id);
    const value = after.riskPct;
    return {
      strip: p.id,
      target: `trader:${i + 1}`,
      name: p.name,
      location: p.location,
      aria: `${p.name} risk`,
      value,
      spoken: `${value} percent`,
      valueText: `${value}%`,
      lot: lotLine(after),
      changed: changes(before, after).length > 0,
      stopped: after.blocked,
    };
  });
  strips.push({
    strip: 'master',
    target: 'master',
    name: 'Master',
    location: 'Whole desk',
    aria: 'Master risk',
    value: now.master,
    spoken: `${now.master} percent`,
    valueText: `${now.master}%`,
    lot: masterText(now.master),
    changed: now.master !== sent.master,
    stopped: now.master === 0,
  });

  // The strips are the desk's traders, so this counts as the notices do.
  const count = strips.filter((s) => s.strip !== 'master' && s.changed).length;

  const pads = PAD_TABLE.map((p) => ({ ...p, pressed: p.master === now.master }));
  const lit = pads.find((p) => p.pressed)?.ped ?? null;

  let status;
  if (dirty) status = count > 0 ? `${count} ${traders(count)} will get new limits.` : 'Changes waiting to be sent.';
  else if (live.policyAt !== null && live.policyAt !== undefined) status = `Limits sent at ${clockText(live.policyAt)}.`;
  else status = NO_LIMITS;

  const card = {
    inputs: baseInputs(state, hasMix ? state.mix : sent),
    strips,
    pads,
    lit,
    dirty,
    count,
    status,
    send: { enabled: dirty, text: dirty && count > 0 ? `Send limits to ${count} ${traders(count)}` : 'Send limits' },
    undo: { enabled: dirty },
    error: state.error ?? null,
  };
  const stripsKey = JSON.stringify(people.map((p) => [p.id, p.name, p.location]));
  // Only what can vary goes into the key: labels, bounds and pad texts are fixed, and the
  // other strip texts follow from the name and the value.
  const key = JSON.stringify([
    stripsKey,
    strips.map((x) => [x.value, x.lot, x.changed, x.stopped]),
    card.inputs.map((i) => (i.kind === 'bool' ? i.checked : i.value)),
    lit,
    status,
    card.send.text,
    dirty,
    card.error,
  ]);
  return { ...card, stripsKey, key };
}
