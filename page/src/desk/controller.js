// The page controller: which view a page load opens, and the machinery the views share (the
// page state, the first catch-up, the record chain, the waits for posted records, the two ways
// of posting, the error line, the lost sends, saving a file).
//
// Seams for the views (ui/*.js). `createController(world, views)` builds one controller for a
// page load; every view function receives it as `ctx`:
//   ctx.S            the page state (role, code, channel, keys, publicKey, privateJwk, member,
//                    live, base, records, opened, storeFull, link, listener, booting, onlineMap)
//   ctx.world        the outside world (clock, timers, store, relay, desktop bridge, document)
//   ctx.store        the local store (get, put, set, remove)
//   ctx.boot()       the first catch-up, then the listener and presence; resolves when caught up
//   ctx.send(payload, signed) / ctx.headSend(payload)   post an event; resolve with { q }
//   ctx.applied(q, ms?)   true once record q is applied here; false after ms and one read
//   ctx.showError(text|null), ctx.lost(text), ctx.download(data, name, type)
//   ctx.afterChange()     redraw after a desk change; ctx.tick() one run of the page clock
//   ctx.go(fragment)      move to another view (the page reloads)
//   ctx.sound             the page's sound (ui/writers/sound.js): on, unlock(), play(freq, urgent)
// The controller calls into the views through `views` (default: the ui modules): openStart,
// askName, startConsole, headChanged, startTrader, traderChanged, renamed, tick. Tests pass their own.
// Nothing here draws a desk: a view owns its section, the controller only the error line, the
// lost sends and the connection indicator.

import { hasTail, persist, settle, startCopy } from './copy.js';
import { movedHead, movedInvite } from './move.js';
import { deskKeys, inviteOf, newMemberKeys, parseInvite, sealEvent } from './kasa.js';
import { noteJoined } from './joined.js';
import { emptyLive, nextHeadNumber, openAll, stampHead } from './live.js';
import { headEntry, logKey, memberKey, readHeads } from './store.js';
import { LINK_NOT_SECURE, deskRelay, isRelayBase, parseRelay, relaySite } from './desk-relay.js';
import { relayBase } from './relay.js';
import { clockText, isObject, isTraderId, messageOf } from './util.js';
import { drawLink } from './ui/writers/frame.js';
import { linkModel } from './ui/models/frame.js';
import { drawError, drawLosses } from './ui/writers/notices.js';
import { lossesModel } from './ui/models/notices.js';
import { openStart } from './ui/writers/start.js';
import { askName } from './ui/writers/name-form.js';
import { startConsole, headChanged } from './ui/writers/console.js';
import { renamed, startTrader, traderChanged } from './ui/writers/trader.js';
import { startClock, tick as clockTick } from './ui/writers/clock.js';
import { makeSound } from './ui/writers/sound.js';
import { isRelayFailure, lostSince, watchLink } from './ui/models/link-lost.js';
import { wireQuit } from './ui/writers/quit.js';

/**
 * @typedef {import('./store.js').Store} Store
 * @typedef {import('./live.js').Live} Live
 * @typedef {import('./kasa.js').DeskKeys} DeskKeys
 * @typedef {import('./relay.js').LinkStatus} LinkStatus
 * @typedef {import('./relay.js').RelayRecord} RelayRecord
 * @typedef {import('../../desktop/bridge.js').Desktop} Desktop
 *
 * @typedef {object} RelayApi the relay client, bound to the build's relay base until `use` binds it to a desk's
 * @property {(base: string) => void} [use] binds every later call to a relay base
 * @property {(channel: string, envelope: object) => Promise<{ q: number }>} post
 * @property {(channel: string, after: number) => Promise<{ records: RelayRecord[], last: number }>} fetchAfter
 * @property {(channel: string, member: string) => Promise<{ online: Record<string, number> }>} online
 * @property {(channel: string, handlers: { after: () => number, onRecords: (r: RelayRecord[]) => void,
 *             onStatus: (s: LinkStatus) => void }) => { stop: () => void, retryNow: () => void }} listen
 *
 * @typedef {object} World everything outside the page's own logic, built once per page load
 * @property {() => number} now this computer's clock, epoch ms
 * @property {(fn: () => void, ms: number) => any} setTimeout
 * @property {(id: any) => void} clearTimeout
 * @property {(fn: () => void, ms: number) => any} setInterval
 * @property {(id: any) => void} clearInterval
 * @property {Store} store
 * @property {RelayApi} relay
 * @property {Desktop|undefined} desktop the host bridge
 * @property {string} site the site origin, for invite links
 * @property {string} [defaultRelay] the build's relay base (a desk that names none lives there)
 * @property {Document|null} document
 * @property {{ hash: string, reload: () => void }} location
 * @property {(event: 'hashchange'|'online'|'visible', fn: () => void) => void} on
 * @property {{ writeText: (text: string) => Promise<void> }|null} clipboard
 *
 * @typedef {object} PageState
 * @property {'head'|'trader'|null} role
 * @property {string} code
 * @property {string} channel
 * @property {string} relay the relay base of the desk this page shows
 * @property {DeskKeys|undefined} keys set once the desk code is read
 * @property {string} publicKey
 * @property {JsonWebKey|null} privateJwk
 * @property {Record<string, any>} member
 * @property {Live} live
 * @property {Live} base
 * @property {any[]} records
 * @property {any[]} opened
 * @property {boolean} storeFull
 * @property {LinkStatus} link
 * @property {{ stop: () => void, retryNow: () => void }|null} listener
 * @property {boolean} booting
 * @property {Record<string, number>} onlineMap
 * @property {boolean} linkShown whether the connection indicator shows (from the first catch-up)
 * @property {import('./ui/models/link-lost.js').LinkWatch} linkWatch since when the link has not worked
 *
 * @typedef {{ q: number, resolve: (ok: boolean) => void, timer: any }} Waiter
 *
 * @typedef {object} ViewState what the views keep for one page load (none of it stored), one
 *   slot per view, each null until that view first needs it
 * @property {import('./ui/writers/console.js').Console|null} console the open head console
 * @property {import('./ui/writers/clock.js').HeadClock|null} headClock the head's alerts between ticks
 * @property {import('./ui/writers/mixer-card.js').Mixer|null} mixer the "Desk risk" card
 * @property {import('./ui/writers/midi-panel.js').Panel|null} midiPanel the MIDI panel in it
 * @property {import('./move.js').HeadMoveContext|null} headMove the head's side of a desk move
 * @property {import('./move.js').TraderMoveContext|null} traderMove a trader following a move
 * @property {import('./ui/writers/trader.js').TraderState|null} trader the trader screen
 *
 * @typedef {object} Views
 * @property {(ctx: Controller, state?: { error?: string|null, joinError?: string|null }) => void} openStart
 * @property {(ctx: Controller, member: Record<string, any>|null) => void} askName
 * @property {(ctx: Controller, channel: string, entry: Record<string, any>) => void} startConsole
 * @property {(ctx: Controller) => void} headChanged
 * @property {(ctx: Controller) => void} startTrader
 * @property {(ctx: Controller) => void} traderChanged
 * @property {(ctx: Controller) => void} renamed
 * @property {(ctx: Controller, now: number) => void} tick
 *
 * @typedef {ReturnType<typeof createController>} Controller
 */

/** How long a posted record is waited for before one direct read. */
export const APPLIED_MS = 8000;
/** How often the console and the trader screen tell the relay they are there. */
export const PRESENCE_HEAD_MS = 15000;
export const PRESENCE_TRADER_MS = 30000;
/** How long the desk must be quiet before its copy is written whole again. */
export const SETTLE_MS = 1500;

export const NO_HEAD_KEY =
  'This app does not hold the head key for that desk. Open it in the app that started it, or open a head key backup.';

/** @type {Views} */
export const VIEWS = Object.freeze({
  openStart,
  askName,
  startConsole,
  headChanged,
  startTrader,
  traderChanged,
  renamed,
  tick: clockTick,
});

/**
 * The relay a join fragment names; one that is not https (or loopback http) is refused.
 * @param {string} text
 */
function linkedRelay(text) {
  try {
    return parseRelay(text);
  } catch {
    throw new Error(LINK_NOT_SECURE);
  }
}

/** @returns {LinkStatus} */
const connecting = () => ({ state: 'connecting', attempt: 0, retryAt: null, lastOk: null, code: null });

/** @param {any} r */
const hasQ = (r) => isObject(r) && Number.isInteger(r.q);

/**
 * A view's mistake must not stop the record chain or the listener; it still surfaces as an
 * uncaught error.
 * @param {() => void} fn
 */
function guarded(fn) {
  try {
    fn();
  } catch (e) {
    queueMicrotask(() => {
      throw e;
    });
  }
}

/**
 * @param {World} world
 * @param {Partial<Views>} [viewsIn] views to use instead of the ui modules (tests)
 */
export function createController(world, viewsIn = {}) {
  /** @type {Views} */
  const views = { ...VIEWS, ...viewsIn };
  const store = world.store;
  const doc = world.document;
  const homeRelay = isRelayBase(world.defaultRelay) ? world.defaultRelay : relayBase();

  /** @type {PageState} */
  const S = {
    role: null,
    code: '',
    channel: '',
    relay: homeRelay,
    keys: undefined,
    publicKey: '',
    privateJwk: null,
    member: { id: '' },
    live: emptyLive(),
    base: emptyLive(),
    records: [],
    opened: [],
    storeFull: false,
    link: connecting(),
    listener: null,
    booting: true,
    onlineMap: {},
    linkShown: false,
    linkWatch: { since: null },
  };
  /** @type {Waiter[]} */
  const waiters = [];
  /** @type {string[]} */
  const losses = [];
  /** @type {Promise<void>} */
  let chain = Promise.resolve();
  /** The latest save of the desk copy put on the record chain. @type {Promise<void>} */
  let saved = Promise.resolve();
  /** Whether that save is still waiting for its turn on the chain. */
  let saveWaiting = false;
  /** Batches handed to the record chain and not yet started. */
  let batchesWaiting = 0;
  /** The timer that writes the desk copy whole once the desk is quiet. @type {any} */
  let settleTimer = null;
  /** @type {Promise<unknown>} */
  let headQueue = Promise.resolve();
  /** @type {Promise<void>|null} */
  let booted = null;
  /** What the error line shows now. @type {string|null} */
  let shownError = null;

  // ---- views and navigation ----------------------------------------------------------------

  /**
   * Moves to another view: the fragment changes and the page reloads into it. Going to the
   * fragment the page already has reloads at once, since no change would be reported.
   * @param {string} fragment without "#"
   */
  function go(fragment) {
    const loc = world.location;
    if (loc.hash === '#' + fragment) loc.reload();
    else loc.hash = fragment;
  }

  /** @param {{ error?: string|null, joinError?: string|null }} [state] */
  function startView(state = {}) {
    S.role = null;
    if (typeof world.desktop?.useSite === 'function') world.desktop.useSite(relaySite(homeRelay));
    views.openStart(ctx, state);
  }

  /**
   * Every relay call of this page load goes to the desk's relay from here on.
   * @param {string} base
   */
  function useRelay(base) {
    S.relay = base;
    world.relay.use?.(base);
    // the site links (About Lumora, Get Halvik) open on the site of the relay in use
    if (typeof world.desktop?.useSite === 'function') world.desktop.useSite(relaySite(base));
  }

  /** @param {string} channel */
  function headView(channel) {
    const heads = readHeads(store);
    const entry = headEntry(heads, channel);
    if (!entry) {
      startView({ error: NO_HEAD_KEY });
      return;
    }
    const movedTo = movedHead(heads, channel);
    if (movedTo !== null) {
      go('head=' + movedTo);
      return;
    }
    S.role = 'head';
    S.code = typeof entry.code === 'string' ? entry.code : '';
    S.publicKey = typeof entry.publicKey === 'string' ? entry.publicKey : '';
    S.privateJwk = isObject(entry.privateJwk) ? entry.privateJwk : null;
    S.member = { id: '' };
    useRelay(deskRelay(entry, homeRelay));
    views.startConsole(ctx, channel, entry);
  }

  /**
   * @param {string} invite
   * @param {string|null} [linked] the relay the invite link named (a first join keeps it)
   */
  async function traderView(invite, linked = null) {
    let parsed;
    /** @type {string|null} */
    let named = null;
    try {
      parsed = parseInvite(invite);
      if (linked !== null && linked !== '') named = linkedRelay(linked);
      S.keys = await deskKeys(parsed.code);
    } catch (e) {
      S.keys = undefined;
      startView({ joinError: messageOf(e) });
      return;
    }
    S.role = 'trader';
    S.code = parsed.code;
    S.publicKey = parsed.publicKey;
    S.channel = S.keys.channel;

    // A damaged moved record leads nowhere; this desk then opens as it is.
    const moved = movedInvite(store, S.channel, S.publicKey);
    if (moved !== null) {
      go('join=' + moved);
      return;
    }

    let member = store.get(memberKey(S.channel), null);
    if (!isObject(member) || !isTraderId(member.id)) member = null;
    // a desk already joined stays on the relay it was joined on
    useRelay(member ? deskRelay(member, homeRelay) : named ?? homeRelay);
    if (member && !(isObject(member.sign) && isObject(member.box))) {
      // Stored by a version without trader keys. Keys that could not be stored would be lost at
      // the next start, after a join had bound them to this id, so then the record stays as it was.
      const keys = await newMemberKeys();
      const keyed = { ...member, sign: keys.sign, box: keys.box };
      if (store.put(memberKey(S.channel), keyed)) member = keyed;
    }
    if (member) {
      S.member = member;
      rememberJoined();
      views.startTrader(ctx);
    } else {
      views.askName(ctx, null);
    }
  }

  /** Reads the fragment once and opens its view; a later change of it reloads the page. */
  function route() {
    world.on('hashchange', () => world.location.reload());
    ctx.sound.listen(doc);
    wireQuit(doc, world.desktop);
    // The app lets its pages start audio without a press: urgent signals ring after a restart.
    ctx.sound.start().catch(() => {});
    startClock(ctx);
    const params = new URLSearchParams(String(world.location.hash || '').replace(/^#/, ''));
    const head = params.get('head');
    if (head !== null) return headView(head);
    const join = params.get('join');
    if (join !== null) return traderView(join, params.get('relay'));
    return startView();
  }

  // ---- drawing the shared pieces -----------------------------------------------------------

  function drawLinkNow() {
    drawLink(doc, linkModel(S.link, S.linkShown, world.now()));
  }

  function tick() {
    if (drawDue) {
      afterChange();
      return;
    }
    drawLinkNow();
    guarded(() => views.tick(ctx, world.now()));
  }

  // Records may arrive by the thousand (a flood of joins): the chain applies every batch that
  // waits and the views draw once, after the last of them (or on the next clock tick).
  let drawDue = false;

  /** Lists this desk under "Desks you joined", with its latest name. */
  function rememberJoined() {
    if (S.role !== 'trader' || !isTraderId(S.member.id) || !S.channel) return;
    guarded(() => noteJoined(store, S.channel, inviteOf(S.code, S.publicKey), S.live.name));
  }

  function afterChange() {
    drawDue = false;
    if (S.role === 'head') guarded(() => views.headChanged(ctx));
    else if (S.role === 'trader') {
      guarded(() => views.traderChanged(ctx));
      rememberJoined();
    }
    tick();
  }

  /** @param {string|null|undefined} message */
  function showError(message) {
    shownError = message || null;
    drawError(doc, S.role, message);
  }

  /** The relay has answered since: a relay failure on the error line is stale. */
  function relayAnswered() {
    if (isRelayFailure(shownError)) showError(null);
  }

  /** Since when the relay link counts as lost, or null while it does not. @param {number} now */
  function linkLost(now) {
    return lostSince(S.link, S.linkWatch, now);
  }

  function drawLossesNow() {
    drawLosses(doc, lossesModel(losses), () => {
      losses.length = 0;
      drawLossesNow();
    });
  }

  /** @param {string} text */
  function lost(text) {
    losses.push(`${clockText(world.now())} ${text}`);
    drawLossesNow();
  }

  /**
   * Saves a file through the host. A cancelled dialog shows nothing; a failure shows
   * "Not saved: " and its reason. True when the file was written.
   * @param {string|Uint8Array} data
   * @param {string} name
   * @param {string} [_type] not used: the host writes bytes
   */
  async function download(data, name, _type) {
    try {
      if (!world.desktop) throw new Error('this page is not running in the app.');
      return (await world.desktop.save(name, data)) === true;
    } catch (e) {
      showError('Not saved: ' + messageOf(e));
      return false;
    }
  }

  // ---- catching up and following -----------------------------------------------------------

  /** @param {number} after */
  const fetchAfter = (after) => world.relay.fetchAfter(S.channel, after);

  function boot() {
    if (!booted) booted = runBoot();
    return booted;
  }

  async function runBoot() {
    S.linkShown = true;
    drawLinkNow();
    try {
      S.keys = await deskKeys(S.code);
      S.channel = S.keys.channel;
      const keys = S.keys;
      const got = await startCopy({
        store,
        key: logKey(S.channel),
        keys,
        publicKey: S.publicKey,
        fetchAfter: (after) => world.relay.fetchAfter(keys.channel, after),
        now: world.now,
      });
      S.live = got.copy.live;
      S.base = got.copy.base;
      S.records = got.copy.records;
      S.opened = got.copy.opened;
      S.storeFull = got.copy.storeFull;
      if (hasTail(store, logKey(keys.channel))) settleWhenQuiet(keys.channel);
      if (got.error) showError(messageOf(got.error));
    } catch (e) {
      // the desk keeps what it has; without keys nothing can follow it
      showError(messageOf(e));
    }
    S.booting = false;
    if (S.keys) follow(S.keys.channel);
    afterChange();
  }

  /** @param {string} channel */
  function follow(channel) {
    S.listener = world.relay.listen(channel, {
      after: () => S.live.last,
      onRecords: (records) => {
        ingest(records);
      },
      onStatus: (status) => {
        S.link = status;
        S.linkWatch = watchLink(S.linkWatch, status, world.now());
        if (S.linkWatch.since === null && (status.state === 'live' || status.state === 'polling')) relayAnswered();
        drawLinkNow();
      },
    });
    const retry = () => S.listener?.retryNow();
    world.on('online', retry);
    world.on('visible', retry);

    const member = S.role === 'trader' && typeof S.member.id === 'string' ? S.member.id : '';
    const presence = async () => {
      try {
        const answer = await world.relay.online(channel, member);
        S.onlineMap = answer.online;
        if (S.role === 'trader') guarded(() => views.traderChanged(ctx));
      } catch {
        // the previous map stays until the next call
      }
    };
    presence();
    world.setInterval(presence, S.role === 'head' ? PRESENCE_HEAD_MS : PRESENCE_TRADER_MS);
  }

  /**
   * Hands relay records to the record chain; resolves when this batch has been handled and the
   * desk copy saved with it.
   * @param {any} records
   * @returns {Promise<void>}
   */
  function ingest(records) {
    batchesWaiting += 1;
    const run = chain.then(() => {
      batchesWaiting -= 1;
      return batch(records);
    }).catch(() => {
      // a failed batch ends silently; the next one goes on
    });
    chain = run;
    return run.then(() => saved);
  }

  /**
   * Puts a save of the desk copy on the record chain, behind the batches already waiting there,
   * so no save overlaps a batch or another save. Batches that arrive meanwhile are taken by the
   * same save, which writes the newest desk when its turn comes. A save that folded signals away
   * or found the store full (or no longer full) redraws.
   * @param {string} channel
   */
  function queueSave(channel) {
    if (saveWaiting) return;
    saveWaiting = true;
    const run = chain.then(async () => {
      saveWaiting = false;
      const full = S.storeFull;
      const trimmed = await persist(S, store, logKey(channel), world.now());
      if (trimmed || S.storeFull !== full) afterChange();
      if (hasTail(store, logKey(channel))) settleWhenQuiet(channel);
    }).catch(() => {
      // the copy stays as last saved; the next batch saves again
    });
    chain = run;
    saved = run;
  }

  /**
   * Saves append what changed to the copy; once no batch has come for a while, the copy is
   * written whole on the record chain, off the signal path.
   * @param {string} channel
   */
  function settleWhenQuiet(channel) {
    if (settleTimer !== null) world.clearTimeout(settleTimer);
    settleTimer = world.setTimeout(() => {
      settleTimer = null;
      chain = chain.then(async () => {
        if (await settle(S, store, logKey(channel), world.now())) afterChange();
      }).catch(() => {});
    }, SETTLE_MS);
  }

  /** @param {any} records */
  async function batch(records) {
    const keys = S.keys;
    if (!keys || !Array.isArray(records)) return;
    const last = S.live.last;
    let kept = records.filter((r) => hasQ(r) && r.q > last).sort((a, b) => a.q - b.q);
    if (!kept.length) return;
    if (kept[0].q > last + 1) {
      // the stream missed records: one read fills the gap, as far as the relay still has them
      try {
        const got = await fetchAfter(last);
        const have = new Set(kept.map((r) => r.q));
        const more = (Array.isArray(got?.records) ? got.records : []).filter((r) => hasQ(r) && r.q > last && !have.has(r.q));
        kept = [...kept, ...more].sort((a, b) => a.q - b.q);
      } catch {
        // applied as far as they go; the next batch with a gap asks again
      }
    }
    const changed = await openAll(S, kept, keys, S.publicKey);
    // Drawn and answered before the save: on a full desk the save writes megabytes. Closing
    // before it ends loses nothing, as the next start reads the relay after the stored copy.
    settleWaiters();
    if (changed) drawDue = true;
    if (drawDue && batchesWaiting === 0) afterChange();
    queueSave(keys.channel);
  }

  function settleWaiters() {
    for (let i = waiters.length - 1; i >= 0; i--) {
      const w = waiters[i];
      if (S.live.last >= w.q) {
        waiters.splice(i, 1);
        if (w.timer !== null) world.clearTimeout(w.timer);
        w.resolve(true);
      }
    }
  }

  /**
   * Resolves true once record q has been applied here; false when it has not after ms and one
   * extra read of the relay.
   * @param {number} q
   * @param {number} [ms]
   * @returns {Promise<boolean>}
   */
  function applied(q, ms = APPLIED_MS) {
    if (S.live.last >= q) return Promise.resolve(true);
    return new Promise((resolve) => {
      /** @type {Waiter} */
      const w = { q, resolve, timer: null };
      w.timer = world.setTimeout(async () => {
        w.timer = null;
        try {
          const got = await fetchAfter(S.live.last);
          await ingest(got.records);
        } catch {
          // the answer below says what came of it
        }
        const at = waiters.indexOf(w);
        if (at >= 0) waiters.splice(at, 1);
        resolve(S.live.last >= q);
      }, ms);
      waiters.push(w);
    });
  }

  // ---- posting -----------------------------------------------------------------------------

  /**
   * Seals and posts one event. Nothing is applied here: the event takes effect when its record
   * comes back through the record chain.
   * @param {object} payload
   * @param {boolean} signed with the head key
   * @returns {Promise<{ q: number }>}
   */
  async function send(payload, signed) {
    if (!S.keys) throw new Error('This desk is not open yet.');
    const sign = S.role === 'trader' && isObject(S.member.sign) ? S.member.sign : null;
    const envelope = await sealEvent(
      S.keys,
      payload,
      signed ? S.privateJwk : null,
      /** @type {any} */ (sign),
    );
    const answer = await world.relay.post(S.keys.channel, envelope);
    relayAnswered();
    return answer;
  }

  /** Whether a head event is already numbered for this channel. @param {any} payload */
  function numbered(payload) {
    return isObject(payload) && payload.ch === S.channel && Number.isSafeInteger(payload.hn) && payload.hn > 0;
  }

  /**
   * A head event, stamped with its channel and the head's next number and signed, after every
   * earlier head event has settled, so the relay numbers them in the order they were made. A
   * failure goes to this caller only (its head number is then never used, which does no harm).
   * @param {object} payload
   * @returns {Promise<{ q: number }>}
   */
  function headSend(payload) {
    /** @type {object|null} */
    let stamped = null;
    /** @type {unknown} */
    let refused = null;
    try {
      // numbered as it is made, so the numbers run in the order the events were made; an
      // event already numbered for this channel (a move numbers its parts ahead of the new
      // channel's first events) keeps its number
      stamped = numbered(payload) ? payload : stampHead(payload, S.channel, nextHeadNumber(S.live));
    } catch (e) {
      refused = e;
    }
    const run = headQueue.then(() => {
      if (!stamped) throw refused instanceof Error ? refused : new Error('This desk is not open yet.');
      return send(stamped, true);
    });
    headQueue = run.catch(() => {});
    return run;
  }

  const ctx = {
    S,
    world,
    store,
    waiters,
    losses,
    views,
    /** @type {ViewState} */
    viewState: {
      console: null, headClock: null, mixer: null, midiPanel: null, headMove: null, traderMove: null, trader: null,
    },
    sound: makeSound({ document: doc }),
    route,
    go,
    startView,
    headView,
    traderView,
    homeRelay,
    useRelay,
    /** @param {Record<string, any>|null} member */
    askName: (member) => views.askName(ctx, member),
    boot,
    ingest,
    applied,
    send,
    headSend,
    afterChange,
    tick,
    showError,
    linkLost,
    lost,
    drawLosses: drawLossesNow,
    drawLink: drawLinkNow,
    download,
  };
  return ctx;
}
