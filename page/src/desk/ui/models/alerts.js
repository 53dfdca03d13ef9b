// What the desk sounds and says, decided without sound: the tone table, the notes a tone is
// made of, and per step of the page clock which tones to play, which notifications to show and
// what the window title reads. Pure: the alert bookkeeping, the desk, the view and the time
// in; the new bookkeeping and a list of actions out, which the page executes as they come.

import { inbox, level, signalOf } from '../../signal.js';
import { isNumber } from './format.js';
import { FROM_HEAD, myOpen, secondsSince, shownSignal, topOf, windowTitle } from './inbox.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {import('../../signal.js').Desk} Desk
 * @typedef {import('../../signal.js').Item} Item
 * @typedef {import('./inbox.js').TraderView} TraderView
 * @typedef {{ freq: number, start: number, duration: number,
 *             envelope: [number, number][] }} Note a sine note: start and duration in seconds
 *   from now; the envelope's points are [seconds from the note's start, gain], the first set
 *   at once and each later one reached by an exponential ramp
 * @typedef {{ do: 'tone', freq: number, urgent: boolean }} ToneAction
 * @typedef {{ do: 'notify', title: string, body: string, tag?: string, urgent?: boolean,
 *             actions?: 'answer'|'show' }} NotifyAction a native notification; one with a tag
 *   replaces the tag's earlier one
 * @typedef {{ do: 'close', tag: string }} CloseAction closes the tag's notification
 * @typedef {{ do: 'title', text: string }} TitleAction
 * @typedef {ToneAction|NotifyAction|CloseAction|TitleAction} Action
 * @typedef {{ known: Set<string>, rung: Map<string, number>, flash: boolean,
 *             bubbles: Map<string, string> }} TraderAlerts bubbles: the notification shown for
 *   each open signal meaning, by tag, as the key of what it says
 * @typedef {{ told: Set<string>, heardHits: Set<number>, hitToldAt?: Map<string, number> }} HeadAlerts
 *   `hitToldAt`: when each trader's latest hit was notified, on this computer's clock
 * @typedef {{ sound?: boolean }} SoundView
 * @typedef {{ booting?: boolean, sound?: boolean }} HeadView
 */

/** Tone of each board position, first signal first. */
export const TONES = Object.freeze([880, 740, 660, 587, 523, 494, 440, 392, 349]);
/** A signal not on the board: in practice the built-in limits signal. */
export const OFF_BOARD_TONE = 440;
export const HEAD_TONE = 330;
export const TEST_TONE = 660;

/** One note's shape, in seconds and gain. */
export const NOTE = Object.freeze({
  floor: 0.0001, peak: 0.2, attack: 0.02, release: 0.16, length: 0.18,
});
/** An urgent tone's second note: this much later, this much higher. */
export const URGENT = Object.freeze({ after: 0.18, ratio: 1.25 });

/** Re-ringing an unseen urgent signal: every 3 s, every 1.5 s once it has grown. */
export const RING_MS = 3000;
export const RING_GROWN_MS = 1500;
/** A Halvik hit older than this when it reaches the console makes no sound. */
export const HIT_FRESH_MS = 60000;

export const A_TRADER = 'A trader';

/** @returns {TraderAlerts} */
export function traderAlerts() {
  return { known: new Set(), rung: new Map(), flash: false, bubbles: new Map() };
}

/**
 * The notification tag of a signal meaning.
 * @param {unknown} signal id
 */
export const signalTag = (signal) => 'sig:' + String(signal ?? '').replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 60);

/**
 * One notification per open signal meaning: "Call me", or "Call me (2)" for two open items of
 * it, critical when the signal rings until answered, with the answers Seen and Done. Each is
 * replaced (by its tag) when what it says changes and closed when none of its items is open
 * any more; answers laid over the desk count at once.
 * @param {Map<string, string>} shown tag → key of what the notification says now
 * @param {Live} live
 * @param {TraderView} view
 * @param {number} now
 * @returns {{ bubbles: Map<string, string>, actions: (NotifyAction|CloseAction)[] }}
 */
export function bubblePlan(shown, live, view, now) {
  const desk = live.desk;
  /** @type {Map<string, { items: Item[], signal: import('../../signal.js').Signal }>} */
  const groups = new Map();
  for (const item of myOpen(desk, view.member.id, view.pending, now)) {
    const tag = signalTag(item.signal);
    const g = groups.get(tag);
    if (g) g.items.push(item);
    else groups.set(tag, { items: [item], signal: shownSignal(desk, item) });
  }
  /** @type {(NotifyAction|CloseAction)[]} */
  const actions = [];
  const bubbles = new Map();
  for (const [tag, g] of groups) {
    const n = g.items.length;
    const top = g.items[0];
    const title = n > 1 ? `${g.signal.label} (${n})` : g.signal.label;
    const body = typeof top.note === 'string' && top.note !== '' ? top.note : FROM_HEAD;
    const urgent = g.signal.sticky === true;
    const key = JSON.stringify([title, body, urgent]);
    bubbles.set(tag, key);
    if (shown.get(tag) !== key) actions.push({ do: 'notify', title, body, tag, urgent, actions: 'answer' });
  }
  for (const tag of shown.keys()) {
    if (!bubbles.has(tag)) actions.push({ do: 'close', tag });
  }
  return { bubbles, actions };
}

/** @returns {HeadAlerts} */
export function headAlerts() {
  return { told: new Set(), heardHits: new Set(), hitToldAt: new Map() };
}

// ---------------------------------------------------------------- tones

/**
 * The frequency a signal rings at: its board position's tone, or 440 Hz off the board.
 * @param {Desk} desk
 * @param {string} signal id
 * @returns {number}
 */
export function toneOf(desk, signal) {
  const at = desk.board.findIndex((s) => s.id === signal);
  return at >= 0 && at < TONES.length ? TONES[at] : OFF_BOARD_TONE;
}

/**
 * The notes of one tone, from now: one note, or two when urgent, the second 0.18 s later at
 * 1.25 times the frequency.
 * @param {number} freq
 * @param {boolean} [urgent]
 * @returns {Note[]}
 */
export function notes(freq, urgent = false) {
  const note = (/** @type {number} */ f, /** @type {number} */ start) => ({
    freq: f,
    start,
    duration: NOTE.length,
    envelope: /** @type {[number, number][]} */ ([
      [0, NOTE.floor], [NOTE.attack, NOTE.peak], [NOTE.release, NOTE.floor],
    ]),
  });
  const out = [note(freq, 0)];
  if (urgent) out.push(note(freq * URGENT.ratio, URGENT.after));
  return out;
}

/**
 * A tone action, left out when the view's Sound switch is off (notifications stay).
 * @param {SoundView} view
 * @param {number} freq
 * @param {boolean} urgent
 * @returns {ToneAction[]}
 */
function toneAction(view, freq, urgent) {
  return view.sound === false ? [] : [{ do: 'tone', freq, urgent }];
}

// ---------------------------------------------------------------- trader

/**
 * A desk change or presence refresh on the trader screen: every open item not yet rung on
 * this page rings once (urgent when its signal rings until answered) and shows one
 * notification. After a reload the bookkeeping is empty, so every open signal counts as new.
 * @param {TraderAlerts} state
 * @param {Live} live
 * @param {TraderView & SoundView} view
 * @param {number} now
 * @returns {{ state: TraderAlerts, actions: Action[] }}
 */
export function arrivals(state, live, view, now) {
  const desk = live.desk;
  /** @type {Action[]} */
  const actions = [];
  let known = state.known;
  let rung = state.rung;
  // Pending answers do not matter here: an item rings once on a page whatever its state.
  for (const item of inbox(desk, view.member.id)) {
    if (known.has(item.id)) continue;
    if (known === state.known) {
      known = new Set(known);
      rung = new Map(rung);
    }
    known.add(item.id);
    rung.set(item.id, now);
    const signal = shownSignal(desk, item);
    actions.push(...toneAction(view, toneOf(desk, item.signal), signal.sticky === true));
  }
  const told = bubblePlan(state.bubbles ?? new Map(), live, view, now);
  actions.push(...told.actions);
  return { state: { ...state, known, rung, bubbles: told.bubbles }, actions };
}

/**
 * One tick of the trader screen's clock after drawing: the first unseen urgent item of my
 * open list rings again once its interval has passed since its last ring (1.5 s once grown,
 * else 3 s); then the title flash flips and the title is set.
 * @param {TraderAlerts} state
 * @param {Live} live
 * @param {TraderView & SoundView} view
 * @param {number} now
 * @returns {{ state: TraderAlerts, actions: Action[] }}
 */
export function traderTick(state, live, view, now) {
  const desk = live.desk;
  const open = myOpen(desk, view.member.id, view.pending, now);
  /** @type {Action[]} */
  const actions = [];
  let rung = state.rung;
  const ringing = open.find((i) => !isNumber(i.times.seen) && signalOf(desk, i.signal)?.sticky === true);
  // An item the arrival has not rung yet rings there first.
  const last = ringing ? rung.get(ringing.id) : undefined;
  if (ringing && last !== undefined) {
    const every = level(desk, ringing, now) >= 1 ? RING_GROWN_MS : RING_MS;
    if (now - last >= every) {
      rung = new Map(rung);
      rung.set(ringing.id, now);
      actions.push(...toneAction(view, toneOf(desk, ringing.signal), true));
    }
  }
  // An answer laid over the desk closes or changes its notification at once.
  const told = bubblePlan(state.bubbles ?? new Map(), live, view, now);
  actions.push(...told.actions);
  const flash = !state.flash;
  actions.push({ do: 'title', text: windowTitle(live, topOf(desk, open), flash) });
  return { state: { ...state, rung, flash, bubbles: told.bubbles }, actions };
}

// ---------------------------------------------------------------- head

/**
 * @param {Live} live
 * @param {string} person
 */
function nameOf(live, person) {
  const p = live.desk.people.find((x) => x.id === person);
  return p && typeof p.name === 'string' && p.name !== '' ? p.name : A_TRADER;
}

/**
 * One tick of the head console's alerts: each item that has reached level 2 sounds the low
 * urgent tone and notifies once per page, and each Halvik hit once; what the first catch-up
 * finds, and hits more than 60 s old, are noted without a sound.
 * @param {HeadAlerts} state
 * @param {Live} live
 * @param {HeadView} view
 * @param {number} now
 * @returns {{ state: HeadAlerts, actions: Action[] }}
 */
export function headTick(state, live, view, now) {
  const { told, actions: escalations } = escalationAlerts(state.told, live, view, now);
  const { heardHits, hitToldAt, actions: hits } =
    hitAlerts(state.heardHits, live, view, now, state.hitToldAt ?? new Map());
  // The page draws the hit list before the grid's escalations; the sounds follow that order.
  return { state: { ...state, told, heardHits, hitToldAt }, actions: [...hits, ...escalations] };
}

/**
 * @param {Set<string>} told
 * @param {Live} live
 * @param {HeadView} view
 * @param {number} now
 */
export function escalationAlerts(told, live, view, now) {
  const desk = live.desk;
  /** @type {Action[]} */
  const actions = [];
  let out = told;
  for (const item of desk.items) {
    if (!item || out.has(item.id) || level(desk, item, now) !== 2) continue;
    if (out === told) out = new Set(told);
    out.add(item.id);
    if (view.booting) continue;
    const meaning = signalOf(desk, item.signal)?.label ?? '';
    actions.push(...toneAction(view, HEAD_TONE, true));
    actions.push({
      do: 'notify',
      title: `${nameOf(live, item.person)} has not answered`,
      body: `${meaning}, sent ${secondsSince(item.times.sent, now)} s ago.`,
      // "Show" brings the console forward, so the head sees who to call.
      tag: 'told:' + String(item.id).replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 58),
      urgent: true,
      actions: 'show',
    });
  }
  return { told: out, actions };
}

/** The least time between two hit alerts for one trader: the list shows every hit. */
export const HIT_ALERT_GAP_MS = 60000;

/**
 * @param {Set<number>} heard
 * @param {Live} live
 * @param {HeadView} view
 * @param {number} now
 * @param {Map<string, number>} [toldAt] when each trader's latest hit alert went out
 */
export function hitAlerts(heard, live, view, now, toldAt = new Map()) {
  /** @type {Action[]} */
  const actions = [];
  let out = heard;
  let at = toldAt;
  for (const hit of live.hits) {
    if (!hit || typeof hit !== 'object' || out.has(hit.q)) continue;
    if (out === heard) out = new Set(heard);
    out.add(hit.q);
    if (view.booting || !isNumber(hit.ts) || now - hit.ts > HIT_FRESH_MS) continue;
    // Anyone holding the desk code can post reports in a trader's name: one alert a minute
    // per trader, however many arrive.
    const last = at.get(hit.person);
    if (last !== undefined && now - last < HIT_ALERT_GAP_MS) continue;
    if (at === toldAt) at = new Map(toldAt);
    at.set(hit.person, now);
    const outcome = hit.action === 'closed' ? 'Halvik closed it.' : 'Halvik warned.';
    actions.push(...toneAction(view, HEAD_TONE, true));
    actions.push({
      do: 'notify',
      title: `${nameOf(live, hit.person)} broke a desk rule${hit.unsigned ? ' (unsigned)' : ''}`,
      body: `${hit.symbol}: ${hit.rule}. ${outcome}`,
    });
  }
  return { heardHits: out, hitToldAt: at, actions };
}
