// Taking a trader off the desk and moving the desk to a new key, on both sides.
//
// The relay cannot tell traders apart, so the only real way to take someone off is to leave
// them behind: the head makes a new desk code, wraps it for everyone who stays and posts that
// as the last thing on the old channel; each remaining trader opens its own entry and follows.
//
// The planning and the decisions are plain functions over plain data (the head entries of the
// local store, the live desk, the trader's member record). The few functions that act
// (`removeTrader`, `finishMove`, `drawMove`, `dismissNote` on the console, `followMove` on the
// trader screen) are written against a context object the view hands in, so nothing here
// reaches for the DOM, the page's globals, the clock or the network by itself.
//
// Head context (`HeadMoveContext`):
//   channel                the channel this console is on (the one being left)
//   live()                 the live desk as the record chain has it now
//   store                  the local store (get, put)
//   headSend(payload)      posts a head event on this channel in the head queue -> { q }; the
//                          payload arrives here already stamped with its channel and number
//   applied(q)             true once record q is applied here (8 s and one read, else false)
//   post(channel, env)     posts a sealed envelope straight to another channel -> { q }
//   confirm(text, buttons) the host's question with its two answers -> true for the first
//   lost(text)             adds a lost send
//   now()                  this computer's clock (only for the desk copy's trimming time)
//   go(fragment)           opens another view (the page starts again there)
//   showNotice(model)      draws the move notice (`moveNotice` below); may be absent
//   flags                  { moveBusy, autoFinished }: page flags, both false at page load
// Trader context (`TraderMoveContext`): channel, live(), store, publicKey (the head's),
// member (this app's member record), showError(text), go(fragment), now(), and
// flags { following }.

import { carry, persist } from './copy.js';
import { deskKeys, inviteOf, newCode, parseCode, sealEvent, unwrapCode, wrapCode } from './kasa.js';
import { isTraderId, moveEntry, nextHeadNumber, stampHead } from './live.js';
import { HEADS, headEntry, logKey, memberKey, movedKey, noteKey, readHeads } from './store.js';
import { clockText, isNumber, isObject } from './util.js';

/**
 * @typedef {import('./live.js').Live} Live
 * @typedef {import('./signal.js').Trader} Trader
 * @typedef {{ get: (key: string, fallback: any) => any, put: (key: string, value: any) => boolean }} Store
 * @typedef {{ removed: string[], sent: number, manual: string[], at: number, to?: string[],
 *             late?: string[], other?: string[] }} MoveNote
 * @typedef {Record<string, any>} HeadEntry a value of the heads map
 * @typedef {{ moveBusy: boolean, autoFinished: boolean }} HeadFlags
 *   `moveBusy` a move is being finished on this page; `autoFinished` the notice has already
 *   finished a move by itself on this page (it does so once; after that it offers the button)
 * @typedef {{
 *   channel: string, live: () => Live, store: Store,
 *   headSend: (payload: object) => Promise<{ q: number }>,
 *   applied: (q: number) => Promise<boolean>,
 *   post: (channel: string, envelope: object) => Promise<{ q: number }>,
 *   confirm: (text: string, buttons: RemovalButtons) => Promise<boolean>,
 *   lost: (text: string) => void, now: () => number, go: (fragment: string) => void,
 *   showNotice?: (model: Notice) => void, flags: HeadFlags }} HeadMoveContext
 * @typedef {{
 *   channel: string, live: () => Live, store: Store, publicKey: string,
 *   member: Record<string, any>, showError: (text: string|null) => void,
 *   go: (fragment: string) => void, now: () => number,
 *   flags: { following: boolean } }} TraderMoveContext
 * @typedef {{ kind: 'none'|'busy'|'finish'|'elsewhere'|'pending'|'note', text: string,
 *             button: string|null, action: 'finish'|'dismiss'|null }} Notice
 *   what the paragraph `#tasima` shows: hidden for 'none'; 'finish' means the move is on the
 *   relay and the notice finishes it now (`drawMove` does), showing the busy text meanwhile
 */

/** The most traders wrapped into one move part. */
export const MOVE_PART = 12;

// The store keys and head entries it reads and writes are the page controller's.

export const FINISH_NOW = 'Finish now';
export const DISMISS = 'Dismiss';
export const MOVING = 'Moving the desk to a new key\u2026';
export const MOVED_ELSEWHERE = 'This desk was moved to a new key from another computer. Carry on ' +
  'on that computer, or open the head key backup it downloads after the move.';
export const NOT_SENT_MOVING = 'Not sent: the desk is moving to a new key. Send it again in a moment.';
export const REMOVAL_NOT_BACK = 'the removal has not come back from the relay yet';
export const NOT_CONFIRMED = 'the relay has not confirmed the move yet';
export const STORE_FULL = 'this app could not save the new desk key (its storage is full)';
export const NOT_MADE_HERE = 'the move on the relay was not made by this app';
export const NO_ROOM = 'this app has no room left to keep the desk after the move (its storage is full)';
export const NO_HEAD_KEY = 'this app does not hold the head key for this desk';
export const OFF_DESK = 'The head of desk has taken you off this desk.';
export const NOT_GIVEN = 'This desk moved to a new key when a trader was taken off it, and this ' +
  'app was not given the new key. Nothing sent since then reaches this screen. Ask your head ' +
  'of desk for the new invite link.';
export const NOT_SAVED = 'This desk moved to a new key, but this app could not save it (its ' +
  'storage is full). Free some space and reload.';

/** @param {any} v @returns {string[]} */
const texts = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
/** @param {number} n */
const traders = (n) => (n === 1 ? 'trader' : 'traders');
/** @param {any} err */
const reasonOf = (err) => (err instanceof Error && err.message ? err.message : String(err));

/**
 * Whether a value reads as a desk code.
 * @param {any} code
 */
function isCode(code) {
  try {
    parseCode(code);
    return typeof code === 'string';
  } catch {
    return false;
  }
}

// ---- the head entries ---------------------------------------------------------------------

/**
 * @param {Store} store
 * @param {string} key
 * @param {any} value
 */
function put(store, key, value) {
  try {
    return store.put(key, value) === true;
  } catch {
    return false;
  }
}

/**
 * Whether a move is pending on a head entry.
 * @param {HeadEntry|null} entry
 */
export const isPending = (entry) => !!entry && isCode(entry.next);

/**
 * An entry without its pending move.
 * @param {HeadEntry} entry
 */
function settled(entry) {
  const { next: _n, nextFor: _f, nextIds: _i, nextSent: _s, nextAt: _a, tries: _t, ...rest } = entry;
  return rest;
}

/** The most attempts whose codes a pending entry keeps. */
const TRIES = 20;

/**
 * The attempts posted for the pending move: each one's code with the one-time keys `e` of its
 * parts, oldest first. Parts of an earlier attempt can still finish the move on the relay
 * after a later one was made, and only their keys tell which code the traders were given.
 * @param {HeadEntry} entry
 * @returns {{ code: string, e: string[] }[]}
 */
export function triesOf(entry) {
  if (!entry || !Array.isArray(entry.tries)) return [];
  return entry.tries.filter((t) => isObject(t) && isCode(t.code) && Array.isArray(t.e))
    .map((t) => ({ code: t.code, e: texts(t.e) }));
}

/**
 * The code the finished move on the relay hands out, and the one-time keys of its parts that
 * carry that code: the attempt of the completing part. Parts of two attempts can make one
 * move (a late part 2 after a fresh part 1); traders in the other attempt's parts were given
 * another code and count as not given this one. An entry that kept no attempts (made before
 * they were kept) gives its pending code for every part; an entry whose attempts match none
 * of the parts gives null: this app did not make that move.
 * @param {HeadEntry} entry
 * @param {Live} live a desk with a finished move
 * @returns {{ code: string, keys: Set<string> }|null}
 */
export function movedCode(entry, live) {
  if (!live.moved) return null;
  const parts = live.moved.parts;
  const tries = triesOf(entry);
  if (!tries.length) {
    return isCode(entry.next) ? { code: entry.next, keys: new Set(parts.map((p) => p.e)) } : null;
  }
  const last = parts.at(-1);
  const made = last ? tries.find((t) => t.e.includes(last.e)) : undefined;
  if (!made) return null;
  return { code: made.code, keys: new Set(parts.map((p) => p.e).filter((e) => made.e.includes(e))) };
}

/**
 * A trader's entry in the finished move when it is in a part that carries `keys`' code.
 * @param {Live} live
 * @param {string} id
 * @param {Set<string>|null} keys
 */
function givenCode(live, id, keys) {
  const found = moveEntry(live, id);
  return !!found && (!keys || keys.has(found.e));
}

/**
 * Whether the move may hand the new code to a trader: one with a key-exchange key, whose keys
 * were bound before the first removal of the pending move came back. Keys bound since may be
 * the removed trader's own, under a fresh id or on an entry nobody had vouched for.
 * @param {Trader} p
 * @param {number|null} cut the record number of the first pending removal, when known
 */
function mayWrapFor(p, cut) {
  if (!p.box) return false;
  if (cut === null) return true;
  const at = isNumber(p.boundAt) ? p.boundAt : 0;
  return at < cut;
}

/** @param {HeadEntry|null} entry */
const cutOf = (entry) => (entry && isNumber(entry.nextAt) ? entry.nextAt : null);

/**
 * A trader as the head reads them in a question or a note: name and join time.
 * @param {Trader} p
 */
const named = (p) => `${p.name} (joined ${clockText(p.joined)})`;

// ---- room for the move ------------------------------------------------------------------------

/** Where the room for a move's carried desk and new head entry is held until the move. @param {string} channel */
export const roomKey = (channel) => 'lumora.room.' + channel;

/**
 * The characters the carried desk and the new head entry will take, with a margin for what
 * the removal and the move add to them.
 * @param {Live} live
 * @param {HeadEntry} entry
 */
export function roomFor(live, entry) {
  const desk = carry(live);
  const copy = JSON.stringify({ v: 2, base: { ...desk, removed: [...desk.removed] }, records: [] }).length;
  const head = JSON.stringify(entry).length;
  // The note names every trader with a join time; open signals gain a cancel time.
  const note = 100 * (live.desk.people.length + 1);
  return Math.ceil((copy + head + note) * 1.2) + 4096;
}

/**
 * Holds room in the store for the move before anything is posted, so that the desk can
 * always be carried over once the move is on the relay. False when the store has no room.
 * @param {Store} store
 * @param {string} channel
 * @param {number} chars
 */
function holdRoom(store, channel, chars) {
  return put(store, roomKey(channel), 'x'.repeat(Math.max(0, chars - 2)));
}

/**
 * Gives the held room back, for the carried desk and the new head entry to take.
 * @param {Store} store
 * @param {string} channel
 */
function freeRoom(store, channel) {
  try {
    /** @type {any} */ (store).remove?.(roomKey(channel));
  } catch {
    // an entry left over only takes room until the next move
  }
}

// ---- taking a trader off --------------------------------------------------------------------

/**
 * Who stays when trader `id` is taken off: everyone else on the desk, those the move can hand
 * the new code (with a key-exchange key, bound before `cut`), those who need the new invite by
 * hand (no such key) and those whose keys were bound after the pending removal (`late`).
 * @param {Live} live
 * @param {string} id
 * @param {number|null} [cut] the record number of the first pending removal, when known
 */
export function stayers(live, id, cut = null) {
  const all = live.desk.people.filter((p) => p.id !== id);
  const boxed = all.filter((p) => mayWrapFor(p, cut));
  const late = all.filter((p) => !!p.box && !mayWrapFor(p, cut));
  return { all, boxed, manual: all.filter((p) => !p.box), late };
}

/**
 * @typedef {{ ok: string, cancel: string, cancelDefault: boolean }} RemovalButtons
 */

/**
 * The answers of the question before taking a trader off, in words: the one that takes the
 * trader off, and the one that keeps them, which Return picks, since nothing undoes a removal.
 * @param {string} name
 * @returns {RemovalButtons}
 */
export const removalButtons = (name) => ({ ok: `Take ${name} off`, cancel: `Keep ${name}`, cancelDefault: true });

/**
 * The lines of the confirmation asked before taking a trader off, joined by line breaks.
 * @param {Live} live
 * @param {Trader} person
 * @param {number|null} [cut] the record number of the first pending removal, when known
 * @returns {string}
 */
export function removalText(live, person, cut = null) {
  const { all, boxed, manual, late } = stayers(live, person.id, cut);
  const lines = [
    `Take ${person.name} off the desk?`,
    '',
    'Their open signals are cancelled and the desk moves to a new key. ' +
      `${person.name}'s invite link and screen receive nothing sent after that; what they ` +
      'already received stays readable to them.',
  ];
  if (all.length) {
    lines.push(`The new key goes to ${boxed.length} of the ${all.length} other ` +
      `${traders(all.length)} by itself.`);
  }
  // By name and join time, so that a head sees a stranger among them before saying yes.
  if (boxed.length) lines.push(`It goes to: ${boxed.map(named).join(', ')}.`);
  if (manual.length) {
    lines.push(`${manual.map((p) => p.name).join(', ')} joined with an older version of this ` +
      'page and will need the new invite link from you.');
  }
  if (late.length) {
    lines.push(`${late.map(named).join(', ')} joined or showed their keys after the removal ` +
      'already under way and will not be given the new key.');
  }
  lines.push('The old invite link stops working for new joiners. Anyone using Halvik pastes ' +
    'their new desk link into MT5.');
  return lines.join('\n');
}

/**
 * The head entry with trader `person` added to the pending move: the pending code kept, or
 * `code` when none is pending. `made` tells whether this removal made the pending move.
 * @param {HeadEntry} entry
 * @param {{ id: string, name: string }} person
 * @param {string} code a fresh desk code, used only when no move is pending
 * @returns {{ entry: HeadEntry, made: boolean }}
 */
export function pendRemoval(entry, person, code) {
  const made = !isPending(entry);
  const nextFor = made ? [] : texts(entry.nextFor);
  const nextIds = made ? [] : texts(entry.nextIds);
  // A second click on the same row adds nobody twice.
  if (!nextIds.includes(person.id)) {
    nextFor.push(person.name);
    nextIds.push(person.id);
  }
  const base = made ? settled(entry) : entry;
  return { entry: { ...base, next: made ? code : entry.next, nextFor, nextIds }, made };
}

/**
 * The head entry after the `remove` post for trader `id` failed. The pending move goes only
 * when this removal made it and nobody else has joined it since (another removal may have
 * been started while this post was on its way, and its trader must still be left behind).
 * @param {HeadEntry} entry
 * @param {string} id
 * @param {string} code the code this removal made
 * @returns {HeadEntry}
 */
export function withdrawRemoval(entry, id, code) {
  const ids = texts(entry.nextIds);
  if (entry.next !== code || ids.length !== 1 || ids[0] !== id || entry.nextSent) return entry;
  return settled(entry);
}

/**
 * Takes a trader off the desk: asks, writes the pending move, posts the removal, waits for it
 * to come back and finishes the move. Resolves with what came of it.
 * @param {HeadMoveContext} ctx
 * @param {string} id the trader id of the row
 * @returns {Promise<'busy'|'absent'|'cancelled'|'unsaved'|'lost'|'moved'|'failed'>}
 */
export async function removeTrader(ctx, id) {
  if (ctx.flags.moveBusy) return 'busy';
  const before = ctx.live();
  // On a desk that has left its channel a removal would count for nothing.
  if (before.moved) return 'busy';
  const person = before.desk.people.find((p) => p.id === id);
  if (!person || !isTraderId(id)) return 'absent';
  let ok = false;
  try {
    const pendingNow = headEntry(readHeads(ctx.store), ctx.channel);
    ok = (await ctx.confirm(removalText(before, person, isPending(pendingNow) ? cutOf(pendingNow) : null), removalButtons(person.name))) === true;
  } catch {
    ok = false;
  }
  if (!ok) return 'cancelled';
  const name = person.name;
  // The dialog may have stood open for a while: read everything again.
  const live = ctx.live();
  if (ctx.flags.moveBusy || live.moved) return 'busy';
  const heads = readHeads(ctx.store);
  const current = headEntry(heads, ctx.channel);
  if (!current) {
    ctx.lost(`${name} was not taken off: ${NO_HEAD_KEY}.`);
    return 'unsaved';
  }
  const code = newCode();
  const { entry, made } = pendRemoval(current, person, code);
  // Nor unless the desk can be kept once it has moved: a move on the relay that this app
  // cannot carry over leaves every send refused.
  if (!holdRoom(ctx.store, ctx.channel, roomFor(live, entry))) {
    ctx.lost(`${name} was not taken off: ${NO_ROOM}.`);
    return 'unsaved';
  }
  // Nothing goes out unless the new code is safely stored: a removal posted with its code
  // lost would leave the trader off the desk and the desk unable to move.
  if (!put(ctx.store, HEADS, { ...heads, [ctx.channel]: entry })) {
    if (made) freeRoom(ctx.store, ctx.channel);
    ctx.lost(`${name} was not taken off: ${STORE_FULL}.`);
    return 'unsaved';
  }
  let q;
  try {
    const payload = stampHead({ t: 'remove', id }, ctx.channel, nextHeadNumber(live));
    q = (await ctx.headSend(payload)).q;
  } catch (err) {
    if (made) {
      const now = readHeads(ctx.store);
      const mine = headEntry(now, ctx.channel);
      if (mine) {
        const back = withdrawRemoval(mine, id, code);
        if (back !== mine && put(ctx.store, HEADS, { ...now, [ctx.channel]: back })) {
          freeRoom(ctx.store, ctx.channel);
        }
      }
    }
    ctx.lost(`${name} was not taken off: ${reasonOf(err)}`);
    return 'lost';
  }
  // The first removal's number bounds whose keys the new code may be wrapped for.
  const now = readHeads(ctx.store);
  const mine = headEntry(now, ctx.channel);
  if (mine && isPending(mine) && !(isNumber(mine.nextAt) && mine.nextAt <= q)) {
    put(ctx.store, HEADS, { ...now, [ctx.channel]: { ...mine, nextAt: q } });
  }
  // A wait that runs out is not a failure here: finishing checks the removal itself.
  await ctx.applied(q);
  const { finishing } = stepMove(ctx);
  return (await (finishing ?? finishMove(ctx))) ? 'moved' : 'failed';
}

// ---- finishing the move -----------------------------------------------------------------------

/**
 * The traders to wrap for, in parts of MOVE_PART in desk order; always at least one part.
 * @param {Trader[]} people
 * @param {number|null} [cut] the record number of the first pending removal, when known
 * @returns {Trader[][]}
 */
export function movePartsOf(people, cut = null) {
  const wrapFor = people.filter((p) => mayWrapFor(p, cut));
  const parts = [];
  for (let i = 0; i < wrapFor.length; i += MOVE_PART) parts.push(wrapFor.slice(i, i + MOVE_PART));
  return parts.length ? parts : [[]];
}

/**
 * The move note for the new channel's head entry, once the move is on the relay: who was
 * taken off, how many on the desk were given the new code (and who, by name and join time),
 * who was not (`manual`: they need the new invite by hand), who joined or bound keys after
 * the removal and was left out on purpose (`late`), who was handed the code of an earlier
 * attempt in a part of the finished move (`other`, only when there are such), and when.
 * Only traders the desk has actually taken off are named: a removal posted after the move had
 * already reached the relay counts for nothing there, and its trader is still on the desk.
 * @param {HeadEntry} entry
 * @param {Live} live a desk with a finished move
 * @param {Set<string>|null} [keys] the one-time keys of the parts that carry the code the
 *   desk goes to (`movedCode`); null counts every part
 * @returns {MoveNote}
 */
export function moveNote(entry, live, keys = null) {
  const names = texts(entry.nextFor);
  const ids = texts(entry.nextIds);
  const removed = ids.length === names.length
    ? names.filter((_n, i) => live.removed.has(ids[i]))
    : names;
  const cut = cutOf(entry);
  let sent = 0;
  const manual = [];
  const late = [];
  const to = [];
  const other = [];
  for (const p of live.desk.people) {
    if (givenCode(live, p.id, keys)) {
      sent += 1;
      to.push(named(p));
    } else if (moveEntry(live, p.id)) other.push(p.name);
    else if (p.box && !mayWrapFor(p, cut)) late.push(named(p));
    else manual.push(p.name);
  }
  const note = { removed, sent, manual, at: live.moved ? live.moved.ts : 0, to, late };
  return other.length ? { ...note, other } : note;
}

/**
 * The two head entries written once the move is on the relay: the one left, marked with where
 * it went, and the new channel's, with the same head key and the move note.
 * @param {HeadEntry} entry the entry of the channel left, with its pending move
 * @param {string} channel the channel left
 * @param {string} nextChannel the new channel
 * @param {Live} live the desk with its finished move
 * @param {{ code: string, keys: Set<string> }} [made] the code the move hands out
 * @returns {{ left: HeadEntry, next: HeadEntry }}
 */
export function movedEntries(entry, channel, nextChannel, live, made) {
  return {
    left: { ...settled(entry), movedTo: nextChannel },
    next: {
      code: made ? made.code : entry.next,
      publicKey: entry.publicKey,
      privateJwk: entry.privateJwk,
      name: live.name || entry.name,
      created: entry.created,
      from: channel,
      note: moveNote(entry, live, made ? made.keys : null),
      // the desk stays on its relay
      ...(typeof entry.relay === 'string' ? { relay: entry.relay } : {}),
    },
  };
}

/**
 * Stores the carried desk as the new channel's desk copy, with no records, unless a copy is
 * there already. False when the store refused it.
 * @param {Store} store
 * @param {string} channel the new channel
 * @param {Live} live the desk with its finished move
 * @param {number} now
 */
async function storeCarried(store, channel, live, now) {
  let stored = null;
  try {
    stored = store.get(logKey(channel), null);
  } catch {
    stored = null;
  }
  if (stored !== null) return true;
  const desk = carry(live);
  const copy = { base: desk, live: desk, records: [], opened: [], storeFull: false };
  await persist(copy, store, logKey(channel), now);
  return !copy.storeFull;
}

/** @param {string} reason */
const failure = (reason) => new Error(reason);

/**
 * Opens the new channel, posts the wrapped new code in parts on this one and waits for the
 * last part to come back. Throws with the reason when it does not get there.
 * @param {HeadMoveContext} ctx
 * @param {HeadEntry} entry the pending entry as stored
 * @returns {Promise<HeadEntry>} the entry as it stands once the parts are out
 */
async function postMove(ctx, entry) {
  const live = ctx.live();
  const ids = texts(entry.nextIds);
  // The new code is never wrapped for someone being taken off.
  if (!ids.every((id) => live.removed.has(id))) throw failure(REMOVAL_NOT_BACK);
  const parts = movePartsOf(live.desk.people, cutOf(entry));

  // Parts that went out for the pending code may have reached traders taken off since: such
  // a code is spent, and this attempt gets a fresh one.
  let pending = entry;
  if (entry.nextSent || live.moving.length > 0) pending = { ...entry, next: newCode() };
  const code = /** @type {string} */ (pending.next);
  const wrapped = [];
  for (const part of parts) wrapped.push(await wrapCode(code, part.map((p) => ({ id: p.id, box: /** @type {string} */ (p.box) }))));
  // Each attempt's code is kept with its parts' one-time keys before any part goes out: an
  // earlier attempt's parts may still finish the move on the relay, and the desk must then go
  // where they lead the traders.
  const tries = [...triesOf(entry), { code, e: wrapped.map((w) => w.e) }].slice(-TRIES);
  pending = { ...pending, nextSent: true, tries };
  const heads = readHeads(ctx.store);
  if (!put(ctx.store, HEADS, { ...heads, [ctx.channel]: pending })) throw failure(STORE_FULL);

  const nextKeys = await deskKeys(code);
  const nextChannel = nextKeys.channel;
  // Numbers: the parts' first, then the new channel's board and limits, so that these count
  // on the carried desk, which keeps the last part's number. The channel itself is fresh:
  // a code is used for one attempt at posting only.
  const numbers = parts.map(() => nextHeadNumber(live));
  const boardNumber = nextHeadNumber(live);
  const policyNumber = live.policyAt !== null ? nextHeadNumber(live) : 0;

  // The board and limits are on the new channel before any trader arrives there.
  const board = { t: 'board', name: live.name || entry.name || '', board: live.desk.board,
    escalation: live.desk.escalation };
  await ctx.post(nextChannel, await sealEvent(nextKeys, stampHead(board, nextChannel, boardNumber),
    entry.privateJwk));
  if (live.policyAt !== null) {
    const policy = { t: 'policy', policy: live.policy, items: [] };
    await ctx.post(nextChannel, await sealEvent(nextKeys,
      stampHead(policy, nextChannel, policyNumber), entry.privateJwk));
  }

  let q = 0;
  for (let i = 0; i < wrapped.length; i++) {
    const ev = { t: 'move', part: i + 1, of: wrapped.length, e: wrapped[i].e, to: wrapped[i].to };
    q = (await ctx.headSend(stampHead(ev, ctx.channel, numbers[i]))).q;
  }
  await ctx.applied(q);
  if (!ctx.live().moved) throw failure(NOT_CONFIRMED);
  return pending;
}

/**
 * Finishes the pending move: posts it when the desk has not moved yet, then carries the desk
 * to the new channel, writes both head entries and opens the console there. True once the
 * console is on its way to the new channel.
 * @param {HeadMoveContext} ctx
 * @returns {Promise<boolean>}
 */
export async function finishMove(ctx) {
  if (ctx.flags.moveBusy) return false;
  const first = headEntry(readHeads(ctx.store), ctx.channel);
  if (!isPending(first)) return false;
  ctx.flags.moveBusy = true;
  drawMove(ctx);
  try {
    let entry = /** @type {HeadEntry} */ (first);
    if (!ctx.live().moved) entry = await postMove(ctx, entry);
    const live = ctx.live();
    // The desk goes where the finished parts lead the traders, which need not be the code of
    // the attempt just made: an earlier attempt's parts may have finished the move first.
    const made = movedCode(entry, live);
    if (!made) throw failure(NOT_MADE_HERE);
    const nextChannel = (await deskKeys(made.code)).channel;
    // The room held since the removal is for this.
    freeRoom(ctx.store, ctx.channel);
    if (!(await storeCarried(ctx.store, nextChannel, live, ctx.now()))) throw failure(STORE_FULL);
    const heads = readHeads(ctx.store);
    const { left, next } = movedEntries(entry, ctx.channel, nextChannel, live, made);
    if (!put(ctx.store, HEADS, { ...heads, [ctx.channel]: left, [nextChannel]: next })) {
      throw failure(STORE_FULL);
    }
    // The busy mark stays: this page sends nothing more before it starts again there.
    ctx.go('head=' + nextChannel);
    return true;
  } catch (err) {
    ctx.flags.moveBusy = false;
    // A move already on the relay that could not be carried over is not tried again by the
    // notice at once: the head asks again with the button.
    if (ctx.live().moved) ctx.flags.autoFinished = true;
    ctx.lost(`The desk has not moved to its new key: ${reasonOf(err)}`);
    drawMove(ctx);
    return false;
  }
}

// ---- the move notice --------------------------------------------------------------------------

/**
 * The move notice's text for a move note.
 * @param {any} note
 * @returns {string}
 */
export function noteText(note) {
  const removed = texts(note.removed);
  const manual = texts(note.manual);
  const sent = isNumber(note.sent) ? note.sent : 0;
  let text = `${removed.length ? removed.join(', ') : 'A trader'} ` +
    `${removed.length > 1 ? 'were' : 'was'} taken off the desk at ${clockText(note.at)} and ` +
    'the desk moved to a new key. Nothing sent since then can be opened with the old invite link. ';
  if (sent > 0) {
    text += `The new key went to ${sent} ${traders(sent)}; each screen switches by itself the ` +
      'next time it is online. ';
    const to = texts(note.to);
    if (to.length) text += `It went to: ${to.join(', ')}. `;
  }
  const other = texts(note.other);
  if (other.length) {
    text += `${other.join(', ')} ${other.length > 1 ? 'were' : 'was'} given the key of an ` +
      'earlier attempt, which the desk did not move to: send them the new invite link. ';
  }
  const late = texts(note.late);
  if (late.length) {
    text += `${late.join(', ')} joined or showed their keys after the removal and ` +
      `${late.length > 1 ? 'were' : 'was'} not given the new key: if they are yours, send ` +
      'them the new invite link. ';
  }
  if (manual.length) {
    text += `${manual.join(', ')} could not be given the key (older version of this page): ` +
      'send them the new invite link. ';
  }
  return text + 'Halvik users must paste their new desk link into MT5, and a head key backup ' +
    'made before this no longer opens the desk: download a new one from Invite traders.';
}

/**
 * The text of a move that is pending on this computer.
 * @param {HeadEntry} entry
 */
function pendingText(entry) {
  const names = texts(entry.nextFor);
  return `Taking ${names.length ? names.join(', ') : 'a trader'} off the desk is not finished: ` +
    'the desk has not moved to its new key yet, so they can still read what you send.';
}

/**
 * What the move notice shows: the first case that applies.
 * @param {HeadEntry|null} entry this channel's head entry
 * @param {Live} live
 * @param {HeadFlags} flags
 * @returns {Notice}
 */
export function moveNotice(entry, live, flags) {
  /** @type {(kind: Notice['kind'], text: string, button?: string|null, action?: Notice['action']) => Notice} */
  const notice = (kind, text, button = null, action = null) => ({ kind, text, button, action });
  if (!entry) return notice('none', '');
  if (flags.moveBusy) return notice('busy', MOVING);
  // A move on the relay none of this app's attempts made was made with the same head key
  // on another computer.
  if (live.moved && isPending(entry) && triesOf(entry).length && !movedCode(entry, live)) {
    return notice('elsewhere', MOVED_ELSEWHERE);
  }
  if (live.moved && isPending(entry)) {
    // The move is on the relay: carrying the desk over is all that is left. The notice does
    // that by itself once per page; when that failed, the head asks again by the button.
    if (!flags.autoFinished) return notice('finish', MOVING);
    return notice('pending', pendingText(entry), FINISH_NOW, 'finish');
  }
  if (live.moved) return notice('elsewhere', MOVED_ELSEWHERE);
  if (isPending(entry)) return notice('pending', pendingText(entry), FINISH_NOW, 'finish');
  if (isObject(entry.note)) return notice('note', noteText(entry.note), DISMISS, 'dismiss');
  return notice('none', '');
}

/**
 * Draws the move notice and, when the move is on the relay and still to be carried over,
 * finishes it.
 * @param {HeadMoveContext} ctx
 * @returns {Notice}
 */
export function drawMove(ctx) {
  return stepMove(ctx).model;
}

/**
 * `drawMove`, also handing back the finishing it started (null when it started none), for
 * callers that wait for it.
 * @param {HeadMoveContext} ctx
 * @returns {{ model: Notice, finishing: Promise<boolean>|null }}
 */
export function stepMove(ctx) {
  const model = moveNotice(headEntry(readHeads(ctx.store), ctx.channel), ctx.live(), ctx.flags);
  ctx.showNotice?.(model);
  if (model.kind !== 'finish') return { model, finishing: null };
  ctx.flags.autoFinished = true;
  return { model, finishing: finishMove(ctx) };
}

/**
 * "Dismiss": deletes the move note from this channel's head entry and draws the notice again.
 * @param {HeadMoveContext} ctx
 * @returns {boolean} whether the store took it
 */
export function dismissNote(ctx) {
  const heads = readHeads(ctx.store);
  const entry = headEntry(heads, ctx.channel);
  let ok = true;
  if (entry && Object.hasOwn(entry, 'note')) {
    const { note: _note, ...rest } = entry;
    ok = put(ctx.store, HEADS, { ...heads, [ctx.channel]: rest });
  }
  drawMove(ctx);
  return ok;
}

/**
 * Whether the console must refuse a send now: a move is being finished here, or the desk has
 * left this channel. The console then adds NOT_SENT_MOVING to the lost sends.
 * @param {HeadFlags} flags
 * @param {Live} live
 */
export function sendRefused(flags, live) {
  return flags.moveBusy || !!live.moved;
}

// ---- the trader following the move ---------------------------------------------------------------

/**
 * What a trader screen can do with a finished move: nothing when there is none, the off-desk
 * message when this trader was taken off, the not-given message when it has no entry or no
 * key to open one, else the entry to open.
 * @param {Live} live
 * @param {Record<string, any>} member
 * @returns {{ kind: 'none' } | { kind: 'off' } | { kind: 'not-given' } |
 *           { kind: 'open', e: string, entry: import('./live.js').MoveEntry }}
 */
export function followPlan(live, member) {
  if (!live.moved) return { kind: 'none' };
  const id = member && typeof member.id === 'string' ? member.id : '';
  if (live.removed.has(id)) return { kind: 'off' };
  const found = moveEntry(live, id);
  if (!found || !isObject(member.box) || !isObject(member.box.privateJwk)) return { kind: 'not-given' };
  return { kind: 'open', e: found.e, entry: found.entry };
}

/**
 * Follows the finished move of this trader's desk: opens the trader's entry, carries the desk
 * over, stores the records of the move and opens the new desk. Runs once per page. Resolves
 * with what came of it.
 * @param {TraderMoveContext} ctx
 * @returns {Promise<'none'|'again'|'off'|'not-given'|'unsaved'|'moved'>}
 */
export async function followMove(ctx) {
  const live = ctx.live();
  if (!live.moved) return 'none';
  if (ctx.flags.following) return 'again';
  ctx.flags.following = true;
  const plan = followPlan(live, ctx.member);
  if (plan.kind === 'off') {
    ctx.showError(OFF_DESK);
    return 'off';
  }
  const code = plan.kind === 'open'
    ? await unwrapCode(ctx.member.box.privateJwk, ctx.member.id, plan.e, plan.entry)
    : null;
  if (!code) {
    ctx.showError(NOT_GIVEN);
    return 'not-given';
  }
  const at = live.moved.ts;
  const nextChannel = (await deskKeys(code)).channel;
  if (!(await storeCarried(ctx.store, nextChannel, live, ctx.now()))) {
    ctx.showError(NOT_SAVED);
    return 'unsaved';
  }
  // The note only tells; a screen that cannot keep it still follows.
  put(ctx.store, noteKey(nextChannel), { at });
  // The member record first: a moved record without it would send this computer to the new
  // desk as a stranger, with a new id and no keys.
  if (!put(ctx.store, memberKey(nextChannel), ctx.member) ||
      !put(ctx.store, movedKey(ctx.channel), { code, at })) {
    ctx.showError(NOT_SAVED);
    return 'unsaved';
  }
  ctx.go('join=' + inviteOf(code, ctx.publicKey));
  return 'moved';
}

// ---- opening a moved desk again -------------------------------------------------------------------

/**
 * Where the console of a channel goes instead: the channel its head entry moved to, when this
 * app holds that entry too; else null (the console opens here).
 * @param {Record<string, HeadEntry>} heads
 * @param {string} channel
 * @returns {string|null}
 */
export function movedHead(heads, channel) {
  const entry = headEntry(heads, channel);
  const to = entry ? entry.movedTo : null;
  return typeof to === 'string' && to !== channel && headEntry(heads, to) ? to : null;
}

/**
 * The invite a trader's old invite leads to: the stored moved record's code with the same
 * head key; null when the desk has not moved here (or the record is damaged).
 * @param {Store} store
 * @param {string} channel the old invite's channel
 * @param {string} publicKey the head public key of the old invite
 * @returns {string|null}
 */
export function movedInvite(store, channel, publicKey) {
  let moved = null;
  try {
    moved = store.get(movedKey(channel), null);
  } catch {
    moved = null;
  }
  return isObject(moved) && isCode(moved.code) ? inviteOf(moved.code, publicKey) : null;
}
