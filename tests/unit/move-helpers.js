// A head's and traders' computers for the desk move tests: each with its own local store, a
// desk copy kept the way the page keeps it, the real relay client against the real relay, and
// the move module's contexts built over them. The head's waits for its records run on a fake
// clock, so an 8-second wait costs nothing.
import { persist, startCopy } from '../../page/src/desk/copy.js';
import {
  deskKeys, inviteOf, newCode, newHeadKey, newMemberKeys, newTraderId, openRecord, parseInvite, sealEvent,
} from '../../page/src/desk/kasa.js';
import { nextHeadNumber, openAll, stampHead } from '../../page/src/desk/live.js';
import { fetchAfter, post } from '../../page/src/desk/relay.js';
import { movedHead, movedInvite } from '../../page/src/desk/move.js';
import { headEntry, HEADS, logKey, memberKey, readHeads } from '../../page/src/desk/store.js';
import { BOARD } from '../../page/src/desk/signal.js';
import { memoryStore } from './live-helpers.js';
import { fakeClock as baseClock } from '../support/clock.js';

/** A clock whose timers run only when the test moves it on, from a Monday morning. */
export const fakeClock = (start = Date.UTC(2025, 0, 6, 9, 30, 0)) => baseClock(start);


const POLICY = { base: { maxLot: 2 }, risk: {}, master: 100 };

/**
 * A head of desk on its own computer: the head entry stored, a desk copy following the relay,
 * the ordered head queue, and the move context over them.
 * @param {{ url: string }} relay
 */
export async function headComputer(relay, { code = newCode(), head = null, name = 'Rates', store = memoryStore(), clock = fakeClock() } = {}) {
  const key = head ?? (await newHeadKey());
  const io = { base: relay.url };
  const keys = await deskKeys(code);
  const channel = keys.channel;
  if (!headEntry(readHeads(store), channel)) {
    store.put(HEADS, { ...readHeads(store), [channel]: { code, publicKey: key.publicKey, privateJwk: key.privateJwk, name, created: 1000 } });
  }
  const { copy } = await startCopy({ store, key: logKey(channel), keys, publicKey: key.publicKey, fetchAfter: (a) => fetchAfter(channel, a, io), now: clock.now });
  let queue = Promise.resolve();
  const h = {
    code, keys, channel, key, io, store, clock, copy,
    /** While set, this computer hears nothing back from the relay on its channel. */
    held: false,
    /** Decides per head event whether its post fails (an Error to throw) or goes. */
    failOn: (_payload) => null,
    /** Called with every head event just before it is posted. */
    onSend: (_payload) => {},
    posted: [],
    losses: [],
    notices: [],
    went: [],
    confirms: [],
    answer: true,
    async catchUp() {
      if (h.held) return false;
      const got = await fetchAfter(channel, copy.live.last, io);
      const changed = await openAll(copy, got.records, keys, key.publicKey);
      await persist(copy, store, logKey(channel), clock.now());
      return changed;
    },
    /** A head event as the console posts it: numbered, stamped, signed, in the head queue. */
    headSend(payload) {
      const run = queue.then(async () => {
        h.onSend(payload);
        const failed = h.failOn(payload);
        if (failed) throw failed;
        const e = await sealEvent(keys, payload, key.privateJwk);
        const answer = await post(channel, e, io);
        h.posted.push({ q: answer.q, payload });
        return answer;
      });
      queue = run.catch(() => {});
      return run;
    },
    /** As the page controller waits: the stream first, then 8 s on the clock and one read. */
    async applied(q, ms = 8000) {
      if (copy.live.last >= q) return true;
      await h.catchUp();
      if (copy.live.last >= q) return true;
      return new Promise((resolve) => {
        clock.setTimeout(async () => {
          try {
            await h.catchUp();
          } catch {
            // the answer below says what came of it
          }
          resolve(copy.live.last >= q);
        }, ms);
      });
    },
    async send(signal, people) {
      const items = people.map((person, i) => ({ id: `s${copy.live.reserved + i + 1}`, person }));
      copy.live.reserved += items.length;
      return h.headSend(stampHead({ t: 'send', signal, items }, channel, nextHeadNumber(copy.live)));
    },
  };
  h.ctx = {
    channel,
    live: () => copy.live,
    store,
    headSend: (p) => h.headSend(p),
    applied: (q) => h.applied(q),
    post: (ch, env) => post(ch, env, io),
    confirm: async (text) => {
      h.confirms.push(text);
      if (h.answer instanceof Error) throw h.answer;
      return h.answer;
    },
    lost: (text) => h.losses.push(text),
    now: clock.now,
    go: (fragment) => h.went.push(fragment),
    showNotice: (model) => h.notices.push(model),
    flags: { moveBusy: false, autoFinished: false },
  };
  return h;
}

/** Posts the first board and limits of a new desk, as the start view does. */
export async function openDesk(h, { policy = true } = {}) {
  await h.headSend(stampHead({ t: 'board', name: 'Rates', board: BOARD }, h.channel, nextHeadNumber(h.copy.live)));
  if (policy) await h.headSend(stampHead({ t: 'policy', policy: POLICY, items: [] }, h.channel, nextHeadNumber(h.copy.live)));
  await h.catchUp();
}

/** The console of the channel a head computer's store sends it to, started afresh. */
export async function reopenHead(relay, h, channel) {
  const heads = readHeads(h.store);
  let at = channel;
  for (let to = movedHead(heads, at); to; to = movedHead(heads, at)) at = to;
  const entry = headEntry(heads, at);
  return headComputer(relay, { code: entry.code, head: { publicKey: entry.publicKey, privateJwk: entry.privateJwk }, store: h.store, clock: h.clock });
}

/**
 * A trader's computer. `box: false` makes one from an older page: its joins carry no
 * key-exchange key.
 */
export function traderComputer(relay, name, { box = true, store = memoryStore() } = {}) {
  const io = { base: relay.url };
  const t = {
    name, store, io, errors: [], went: [], page: null, box,
    /** Joins a desk by its invite, as the name form does: new id and keys, stored, posted. */
    async join(invite) {
      const { code } = parseInvite(invite);
      const { channel } = await deskKeys(code);
      const keys = await newMemberKeys();
      const member = { id: newTraderId(), name, location: 'London', sign: keys.sign, ...(box ? { box: keys.box } : {}) };
      store.put(memberKey(channel), member);
      t.id = member.id;
      return t.open(invite);
    },
    /** Opens the trader screen for an invite, as the page does at start, and catches up. */
    async open(invite) {
      let { code, publicKey } = parseInvite(invite);
      let keys = await deskKeys(code);
      // A stored move sends the old invite on to the new desk, link by link.
      for (let next = movedInvite(store, keys.channel, publicKey); next; next = movedInvite(store, keys.channel, publicKey)) {
        ({ code, publicKey } = parseInvite(next));
        keys = await deskKeys(code);
      }
      const channel = keys.channel;
      const member = store.get(memberKey(channel), null);
      if (!member) throw new Error(`${name} has no member record for ${channel}`);
      const started = await startCopy({ store, key: logKey(channel), keys, publicKey, fetchAfter: (a) => fetchAfter(channel, a, io), now: () => 5000 });
      const page = {
        invite: inviteOf(code, publicKey), code, keys, channel, publicKey, member, copy: started.copy,
        ctx: {
          channel, store, publicKey, member,
          live: () => page.copy.live,
          showError: (text) => t.errors.push(text),
          go: (fragment) => t.went.push(fragment),
          now: () => 5000,
          flags: { following: false },
        },
      };
      t.page = page;
      // Every start announces the join, unless taken off or the desk has moved.
      if (!page.copy.live.removed.has(member.id) && !page.copy.live.moved) await t.announce();
      return page;
    },
    async announce() {
      const { member, keys, channel } = t.page;
      const ev = { t: 'join', id: member.id, name: member.name, location: member.location, ...(member.box ? { x: member.box.publicKey } : {}) };
      await post(channel, await sealEvent(keys, ev, null, member.sign), io);
    },
    /** What the record chain does for this screen: the relay's new records, applied and saved. */
    async catchUp() {
      const { copy, channel, keys, publicKey } = t.page;
      const got = await fetchAfter(channel, copy.live.last, io);
      await openAll(copy, got.records, keys, publicKey);
      await persist(copy, store, logKey(channel), 5000);
      return copy.live;
    },
    /** The page starting again where following the move sent it. */
    async reload() {
      const fragment = t.went.at(-1);
      if (!fragment?.startsWith('join=')) throw new Error(`${name} was sent nowhere`);
      return t.open(fragment.slice('join='.length));
    },
  };
  return t;
}

/** Every record the relay holds on a channel, opened with a desk code and head key. */
export async function openedOn(relay, code, publicKey) {
  const keys = await deskKeys(code);
  const { records } = await fetchAfter(keys.channel, 0, { base: relay.url });
  return Promise.all(records.map((r) => openRecord(keys, publicKey, r)));
}

export { POLICY };
