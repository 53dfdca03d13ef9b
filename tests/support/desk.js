// A desk to test with: a desk code with its keys, a head key, traders with their own keys, and
// the records the relay would hold for the channel, sealed and numbered as it numbers them.
import {
  deskKeys, inviteOf, newCode, newHeadKey, newMemberKeys, sealEvent,
} from '../../page/src/desk/kasa.js';

/** A trader id from a small number: 16 hex digits. */
export const tid = (n) => n.toString(16).padStart(16, '0');

/**
 * @param {number} [traders] how many traders get keys
 */
export async function sealedDesk(traders = 2) {
  const code = newCode();
  const keys = await deskKeys(code);
  const head = await newHeadKey();
  const people = [];
  for (let i = 0; i < traders; i++) {
    const k = await newMemberKeys();
    people.push({ id: tid(i + 1), sign: k.sign, box: k.box });
  }
  let q = 0;
  const desk = {
    code,
    keys,
    channel: keys.channel,
    head,
    people,
    invite: inviteOf(code, head.publicKey),
    /** @type {{ q: number, ts: number, e: any }[]} */
    records: [],
    /** The head entry this desk has in the heads map of the app that started it. */
    headEntry(name = 'Test desk', created = 1) {
      return { code, publicKey: head.publicKey, privateJwk: head.privateJwk, name, created };
    },
    /** The relay forgets the channel and counts from 1 again. */
    restart() {
      q = 0;
      desk.records = [];
    },
    /** Seals an event as the next relay record. `by`: 'head', a trader index, or null. */
    async post(ev, by = 'head', ts = 1000 + q * 10) {
      const e = by === 'head'
        ? await sealEvent(keys, ev, head.privateJwk, null)
        : by === null
          ? await sealEvent(keys, ev, null, null)
          : await sealEvent(keys, ev, null, people[by].sign);
      return desk.postSealed(e, ts);
    },
    /** An envelope sealed elsewhere, as the next relay record. */
    postSealed(e, ts = 1000 + q * 10) {
      q += 1;
      const r = { q, ts, e };
      desk.records.push(r);
      return r;
    },
  };
  return desk;
}
