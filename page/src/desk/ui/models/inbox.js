// The trader screen's model: the trader's open signals with the answers this screen has posted
// laid over them, and everything the screen, the orb window and the tray show of them. Pure:
// the live desk, the screen's state and the time in, what the screen shows out. The page clock
// asks for it four times a second; the redraw key says when anything shown has changed.

import { LIMITS_SIGNAL, inbox, isOpen, level, signalOf } from '../../signal.js';
import { describe, effective as effectiveLimits } from '../../limits.js';
import { clockText, isNumber } from './format.js';
import { guardOn } from './answers.js';
import { LIMITS } from '../../live.js';
import { OFF_DESK } from '../../move.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../signal.js').Desk} Desk
 * @typedef {import('../../signal.js').Item} Item
 * @typedef {import('../../signal.js').Signal} Signal
 * @typedef {import('./answers.js').GuardIds} GuardIds
 * @typedef {'delivered'|'seen'|'done'} Answer
 * @typedef {Map<string, Answer>} Pending item id -> the answer posted and not yet come back
 * @typedef {{ id: string, name?: string, location?: string,
 *             sign?: { publicKey?: string } | null, box?: { publicKey?: string } | null }} Member
 * @typedef {{ member: Member, pending?: Pending|null, online?: Record<string, any>|null,
 *             guards?: GuardIds|null }} TraderView
 * @typedef {{ item: Item, signal: Signal, meaning: string, colour: string, sticky: boolean,
 *             seen: boolean, limits: boolean }} Top
 * @typedef {{ has: boolean, colour: string|null, label: string, sub: string, count: number,
 *             unseen: boolean, level: 0|1|2, button: 'Seen'|'Done', next: string[],
 *             key: string|null }} OrbState `key`: the top signal's board number, so the orb
 *   window and the tray show more than its colour
 * @typedef {{ cls: string[], colour: string, badge: string, name: string, number: string }} OrbLook
 * @typedef {{ colour: string, title: string, sub: string, action: boolean,
 *             button: 'Seen'|'Done' }} SignalBox
 * @typedef {{ lines: string[], note: string, stopped: boolean }} LimitsBox
 * @typedef {{ on: boolean, summary: string }} HalvikSection
 * @typedef {{ deskName: string, orb: OrbLook, box: SignalBox, limits: LimitsBox,
 *             halvik: HalvikSection, signedIn: string, title: string, state: OrbState,
 *             key: string }} TraderScreen
 * @typedef {{ follow: boolean, message: string|null, pending: Pending, deliver: string[] }} ChangePlan
 */

export const DESK = 'Desk';
export const IDLE_TITLE = 'All clear';
export const IDLE_SUB = 'Signals from your head of desk appear here.';
export const IDLE_NAME = 'No signals';
export const FROM_HEAD = 'From the head of desk';
export const LIMITS_SUB = 'Your head of desk changed your limits.';
export const OTHER_COMPUTER = 'Another computer holds the key for your place on this desk, so ' +
  'answers from this one are ignored. Ask your head of desk to take that entry off, then join again.';
export const DESK_FULL = 'This desk is full: it already has 50 traders. Ask your head of desk to ' +
  'take someone off first.';
export const NO_LIMITS_YET = 'Your head of desk has not set limits yet.';
export const NO_LIMITS_NOW = 'No limits on your trading right now.';
export const HALVIK_KEEPING = 'Halvik is keeping these limits in MT5';
export const HALVIK_LINKED = 'Halvik is linked to the desk';
export const HALVIK_OFF = 'Keep these limits in MT5 with Halvik';
export const COPY_LINK = 'Copy link';
export const COPIED = 'Copied';
/** How long "Copied" stays on the copy button. */
export const COPIED_MS = 1500;
/** How often the join is posted again while the trader is on the desk. */
export const REJOIN_MS = 600000;

// The in-page orb and the signal box while idle: no colour, the neutral border.
const DARK = 'transparent';
const NEUTRAL = 'var(--border-2)';
const NEXT_SHOWN = 3;

/** @param {any} v */
const isSet = (v) => v !== undefined && v !== null;

/** @param {any} v */
const nonEmpty = (v) => typeof v === 'string' && v !== '';

/** @param {Live} live */
export const deskName = (live) => (nonEmpty(live.name) ? live.name : DESK);

/**
 * Whole seconds from a relay time to now, rounded, never below 0.
 * @param {number} from
 * @param {number} now
 */
export function secondsSince(from, now) {
  if (!isNumber(from) || !isNumber(now)) return 0;
  return Math.max(0, Math.floor((now - from) / 1000 + 0.5));
}

// ---------------------------------------------------------------- pending marks and my open list

/**
 * An inbox item with a pending answer laid over its times: seen or done fill an empty seen
 * time with now, done also an empty done time; delivered changes nothing. A copy: the desk's
 * own item is never touched.
 * @param {Item} item
 * @param {Answer|undefined|null} pending
 * @param {number} now
 * @returns {Item}
 */
export function effective(item, pending, now) {
  if (pending !== 'seen' && pending !== 'done') return item;
  const times = { ...item.times };
  if (!isSet(times.seen)) times.seen = now;
  if (pending === 'done' && !isSet(times.done)) times.done = now;
  return { ...item, times };
}

/**
 * The trader's inbox as effective items, only those still open: an item just marked done
 * leaves at once, one just marked seen stops counting as unseen at once.
 * @param {Desk} desk
 * @param {string} person
 * @param {Pending|null|undefined} pending
 * @param {number} now
 * @returns {Item[]}
 */
export function myOpen(desk, person, pending, now) {
  const marks = pending ?? new Map();
  return inbox(desk, person)
    .map((item) => effective(item, marks.get(item.id), now))
    .filter(isOpen);
}

/**
 * The signal of an item as the screen shows it. A signal taken off the board since the item
 * was sent still shows which one it was, in the neutral signal colour, never ringing again.
 * @param {Desk} desk
 * @param {Item} item
 * @returns {Signal}
 */
export function shownSignal(desk, item) {
  const found = signalOf(desk, item.signal);
  if (found) return found;
  return { id: String(item.signal ?? ''), key: '', label: String(item.signal ?? ''),
    colour: LIMITS_SIGNAL.colour, sticky: false };
}

/**
 * The top signal: the first item of my open list with the signal that gives its meaning,
 * colour and ring flag; null when nothing is open.
 * @param {Desk} desk
 * @param {Item[]} open
 * @returns {Top|null}
 */
export function topOf(desk, open) {
  const item = open[0];
  if (!item) return null;
  const signal = shownSignal(desk, item);
  return {
    item,
    signal,
    meaning: signal.label,
    colour: signal.colour,
    sticky: signal.sticky === true,
    seen: isSet(item.times.seen),
    limits: item.signal === LIMITS_SIGNAL.id,
  };
}

/**
 * The highest escalation level over every item of my open list; 0 when it is empty.
 * @param {Desk} desk
 * @param {Item[]} open
 * @param {number} now
 * @returns {0|1|2}
 */
export function levelOf(desk, open, now) {
  /** @type {0|1|2} */
  let top = 0;
  for (const item of open) {
    const l = level(desk, item, now);
    if (l > top) top = l;
    if (top === 2) break;
  }
  return top;
}

/**
 * The answer a press of the answer button (or the orb window's act) posts for the top
 * signal: seen while it is unseen, then done; null while idle.
 * @param {Top|null} top
 * @returns {'seen'|'done'|null}
 */
export function answerFor(top) {
  if (!top) return null;
  return top.seen ? 'done' : 'seen';
}

/**
 * The answer a click on the in-page orb (or opening the orb window's card) posts: seen when
 * the top signal is unseen, else nothing.
 * @param {Top|null} top
 * @returns {'seen'|null}
 */
export function focusFor(top) {
  return top && !top.seen ? 'seen' : null;
}

/**
 * The pending marks with an answer laid on, or null when posting it would repeat one in
 * flight: the same answer, or anything after done.
 * @param {Pending|null|undefined} pending
 * @param {string} id
 * @param {Answer} state
 * @returns {Pending|null}
 */
export function withPending(pending, id, state) {
  const now = pending?.get(id);
  if (now === state || now === 'done') return null;
  const next = new Map(pending ?? []);
  next.set(id, state);
  return next;
}

/**
 * The pending marks after a post of `state` for an item failed: that mark is dropped, unless
 * a later answer has replaced it in the meantime (that one is still in flight).
 * @param {Pending|null|undefined} pending
 * @param {string} id
 * @param {Answer} state
 * @returns {Pending}
 */
export function withoutPending(pending, id, state) {
  const next = new Map(pending ?? []);
  if (next.get(id) === state) next.delete(id);
  return next;
}

/**
 * The pending marks that still say something: a mark whose item is gone from the desk, is
 * closed, or already has that answer's time is dropped.
 * @param {Desk} desk
 * @param {Pending|null|undefined} pending
 * @returns {Pending}
 */
export function prunePending(desk, pending) {
  /** @type {Pending} */
  const next = new Map();
  if (!pending || pending.size === 0) return next;
  /** @type {Map<string, Item>} */
  const byId = new Map();
  for (const item of desk.items) if (item && !byId.has(item.id)) byId.set(item.id, item);
  for (const [id, state] of pending) {
    const item = byId.get(id);
    if (!item || !isOpen(item) || isSet(item.times[state])) continue;
    next.set(id, state);
  }
  return next;
}

/**
 * The items to mark delivered, in priority order: open items of the inbox with no delivered
 * time and no pending mark.
 * @param {Desk} desk
 * @param {string} person
 * @param {Pending|null|undefined} pending
 * @returns {string[]}
 */
export function toDeliver(desk, person, pending) {
  return inbox(desk, person)
    .filter((item) => !isSet(item.times.delivered) && !pending?.has(item.id))
    .map((item) => item.id);
}

// ---------------------------------------------------------------- the trader's place on the desk

/** @param {Live} live @param {Member} member */
export const isOff = (live, member) => live.removed.has(member.id);

/** @param {Live} live */
export const hasMoved = (live) => live.moved !== null && live.moved !== undefined;

/**
 * Whether a join is posted (at start, on the 10-minute timer, after a name change): only while
 * the trader is on the desk and the desk has not moved.
 * @param {Live} live
 * @param {Member} member
 */
export function joinDue(live, member) {
  // Turned away by a full desk: nothing more goes out until someone has been taken off.
  if (isTurnedAway(live, member) && live.desk.people.length >= LIMITS.people) return false;
  return !isOff(live, member) && !hasMoved(live);
}

/**
 * Whether the desk ignored this trader's join because it was full, and the trader is still
 * not on it.
 * @param {Live} live
 * @param {Member} member
 */
export function isTurnedAway(live, member) {
  return Array.isArray(live.refused) && live.refused.includes(member.id) &&
    !live.desk.people.some((p) => p.id === member.id);
}

/**
 * Whether the desk's entry for this trader is bound to a signing key other than this app's,
 * so the desk ignores this app's answers.
 * @param {Live} live
 * @param {Member} member
 */
export function otherComputer(live, member) {
  const p = live.desk.people.find((x) => x.id === member.id);
  if (!p || !nonEmpty(p.key)) return false;
  return p.key !== member.sign?.publicKey;
}

/**
 * What the screen does after a desk change or presence refresh, before it draws: follow a
 * move, the message for the error line (null leaves the line as it is), the pending marks
 * that still count, and the items to post delivered for (whose pending mark the caller sets
 * as it posts).
 * @param {Live} live
 * @param {TraderView} view
 * @returns {ChangePlan}
 */
export function changePlan(live, view) {
  const { member } = view;
  const follow = hasMoved(live);
  /** @type {string|null} */
  let message = null;
  if (!follow && isOff(live, member)) message = OFF_DESK;
  if (!follow && isTurnedAway(live, member)) message = DESK_FULL;
  if (otherComputer(live, member)) message = OTHER_COMPUTER;
  const pending = prunePending(live.desk, view.pending);
  return { follow, message, pending, deliver: toDeliver(live.desk, member.id, pending) };
}

/**
 * The join event this trader posts. With the desk and the time it carries the trader's running
 * number (`jn`) inside its signed text, so that an old join posted again by the relay counts
 * for nothing: this computer's clock, and above the last number the desk has taken from it.
 * @param {Member} member
 * @param {Live} [live]
 * @param {number} [now]
 */
export function joinEvent(member, live, now) {
  /** @type {Record<string, any>} */
  const ev = { t: 'join', id: member.id, name: member.name ?? '', location: member.location ?? '',
    x: member.box?.publicKey ?? '' };
  if (live && Number.isFinite(now)) {
    const p = live.desk.people.find((x) => x.id === member.id);
    const last = p && Number.isSafeInteger(p.jn) ? p.jn : 0;
    ev.jn = Math.max(Math.floor(/** @type {number} */ (now)), last + 1);
  }
  return ev;
}

/**
 * An answer event.
 * @param {string} item
 * @param {Answer} state
 * @param {string} by the trader id
 */
export function markEvent(item, state, by) {
  return { t: 'mark', item, state, by };
}

// ---------------------------------------------------------------- texts

/**
 * The line under a signal's meaning: a limits item's note, or how long ago the head sent it.
 * @param {Top} top
 * @param {number} now
 */
function subOf(top, now) {
  if (top.limits) return nonEmpty(top.item.note) ? /** @type {string} */ (top.item.note) : LIMITS_SUB;
  return `${FROM_HEAD}, ${secondsSince(top.item.times.sent, now)} s ago`;
}

/**
 * The meanings of the open items after the top one, at most three, empty ones left out.
 * @param {Desk} desk
 * @param {Item[]} open
 * @returns {string[]}
 */
function nextOf(desk, open) {
  return open.slice(1, 1 + NEXT_SHOWN).map((i) => signalOf(desk, i.signal)?.label ?? '')
    .filter(nonEmpty);
}

/**
 * The window title: the blink "● {meaning}" while the top signal is unseen and the flash is
 * on, else "{desk name} · Lumora".
 * @param {Live} live
 * @param {Top|null} top
 * @param {boolean} [flash]
 */
export function windowTitle(live, top, flash = false) {
  if (flash && top && !top.seen) return `● ${top.meaning}`;
  return `${deskName(live)} · Lumora`;
}

/** @param {Member} member */
export function signedInLine(member) {
  return `Signed in as ${member.name ?? ''}, ${member.location ?? ''}.`;
}

/**
 * The desk link Halvik takes: the desk code, the head's public key and the trader id.
 * @param {string} code
 * @param {string} headKey
 * @param {string} id
 */
export function halvikLink(code, headKey, id) {
  return `${code}.${headKey}.${id}`;
}

/**
 * The orb window button's text: before the host first answers, then by whether it is shown.
 * @param {boolean|null} shown null until the host has answered
 */
export function orbButtonText(shown) {
  if (shown === null || shown === undefined) return 'Keep the orb on top';
  return shown ? 'Hide the orb' : 'Show the orb';
}

/**
 * The note shown on the screen that followed a move of the desk at relay time `at`.
 * @param {number} at
 */
export function movedNoteText(at) {
  return `A trader was taken off this desk at ${clockText(at)} and the desk moved to a new ` +
    'key. You are still on it and this screen followed by itself. If you use Halvik, paste ' +
    'the new desk link below into MT5: the old one no longer gets your limits.';
}

/**
 * The error line for an answer that could not be posted.
 * @param {any} reason an error or its message
 */
export function notSentText(reason) {
  const text = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '';
  return `Not sent: ${text}`;
}

// ---------------------------------------------------------------- the boxes

/**
 * The limits box: this trader's effective limits as lines while the desk has limits, the
 * note under them, and whether they stop new trades (the red box).
 * @param {Live} live
 * @param {string} person
 * @returns {LimitsBox}
 */
export function limitsBox(live, person) {
  if (!isNumber(live.policyAt)) return { lines: [], note: NO_LIMITS_YET, stopped: false };
  const limits = effectiveLimits(live.policy, person);
  const lines = describe(limits);
  const note = lines.length ? `Set at ${clockText(live.policyAt)}.` : NO_LIMITS_NOW;
  return { lines, note, stopped: limits.blocked === true };
}

/**
 * The Halvik section's state: linked while the relay heard from this trader's add-on in the
 * last 150 s, and the summary line.
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 * @returns {HalvikSection}
 */
export function halvikSection(live, view, now) {
  const on = guardOn({ online: view.online, guards: view.guards }, view.member.id, now);
  const summary = !on ? HALVIK_OFF : isNumber(live.policyAt) ? HALVIK_KEEPING : HALVIK_LINKED;
  return { on, summary };
}

// ---------------------------------------------------------------- the screen and the orb state

/**
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 */
function parts(live, view, now) {
  const desk = live.desk;
  const open = myOpen(desk, view.member.id, view.pending, now);
  return { desk, open, top: topOf(desk, open), level: levelOf(desk, open, now) };
}

/**
 * @param {Live} live
 * @param {Item[]} open
 * @param {Top|null} top
 * @param {0|1|2} lvl
 * @param {number} now
 * @returns {OrbState}
 */
function stateOf(live, open, top, lvl, now) {
  if (!top) {
    return { has: false, colour: null, label: IDLE_TITLE, sub: deskName(live), count: 0,
      unseen: false, level: 0, button: 'Seen', next: [], key: null };
  }
  return {
    has: true,
    colour: top.colour,
    label: top.meaning,
    sub: subOf(top, now),
    count: open.length,
    unseen: !top.seen,
    level: lvl,
    button: top.seen ? 'Done' : 'Seen',
    next: nextOf(live.desk, open),
    key: boardNumber(top),
  };
}

/**
 * The in-page orb's accessible name: the meaning, with the board number the orb shows (a name
 * that holds what is seen on the button), then how many wait when more than one does.
 * @param {Top} top
 * @param {number} n open signals
 */
function orbName(top, n) {
  const key = boardNumber(top);
  const meaning = key ? `${top.meaning}, signal ${key}` : top.meaning;
  return n > 1 ? `${meaning}. ${n} signals waiting.` : `${meaning}.`;
}

/**
 * The top signal's board number ("1" to "9"), shown wherever its colour is; the limits
 * signal, which is on no board, has none.
 * @param {Top|null} top
 * @returns {string|null}
 */
export function boardNumber(top) {
  const key = top && !top.limits ? top.signal.key : null;
  return typeof key === 'string' && /^[1-9]$/.test(key) ? key : null;
}

/**
 * The orb state object the host's orb window and tray are given on every tick.
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 * @returns {OrbState}
 */
export function orbState(live, view, now) {
  const { open, top, level: lvl } = parts(live, view, now);
  return stateOf(live, open, top, lvl, now);
}

/**
 * The top signal of the trader's screen at a time, with pending answers laid over.
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 */
export function topSignal(live, view, now) {
  return parts(live, view, now).top;
}

/**
 * Everything the trader screen shows at time now, the orb state for the host, and a redraw
 * key that is equal exactly when all of it is the same.
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 * @returns {TraderScreen}
 */
export function traderScreen(live, view, now) {
  const { open, top, level: lvl } = parts(live, view, now);
  const n = open.length;
  /** @type {string[]} */
  const cls = [];
  if (top) cls.push(top.seen ? 'goruldu' : 'acik');
  if (lvl > 0) cls.push(`l${lvl}`);
  /** @type {OrbLook} */
  const orb = {
    cls,
    colour: top ? top.colour : DARK,
    badge: n > 1 ? String(n) : '',
    name: !top ? IDLE_NAME : orbName(top, n),
    number: boardNumber(top) ?? '',
  };
  let sub = IDLE_SUB;
  if (top) {
    sub = subOf(top, now);
    if (!top.limits && n > 1) sub += `. ${n - 1} more waiting`;
  }
  /** @type {SignalBox} */
  const box = {
    colour: top ? top.colour : NEUTRAL,
    title: top ? top.meaning : IDLE_TITLE,
    sub,
    action: top !== null,
    button: top && top.seen ? 'Done' : 'Seen',
  };
  const screen = {
    deskName: deskName(live),
    orb,
    box,
    limits: limitsBox(live, view.member.id),
    halvik: halvikSection(live, view, now),
    signedIn: signedInLine(view.member),
    title: windowTitle(live, top, false),
    state: stateOf(live, open, top, lvl, now),
  };
  return { ...screen, key: JSON.stringify(screen) };
}
