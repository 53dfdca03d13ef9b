// Small fixtures shared by the replay and desk copy tests.
import { deskKeys, newCode, newHeadKey, newMemberKeys, sealEvent } from '../../page/src/desk/kasa.js';

export const KEY_A = 'A'.repeat(87);
export const KEY_B = 'B'.repeat(87);
// A real P-256 point: replay binds only key-exchange keys on the curve.
export const BOX_A = 'BHRNjKVHNIusfSpD7wAR--QjN58PBrCNTVUwdOasK5iwCcdeU-AKPJ8pYahUlF_UkWMLIBRQ1EVohplOCbLKYY0';

/** A trader id from a small number: 16 hex digits. */
export const tid = (n) => n.toString(16).padStart(16, '0');

/** An opened record as replay consumes it. */
export function rec(q, ts, ev, { head = false, signer = null } = {}) {
  return { q, ts, ev, head, signer };
}

/** A head record of an event. */
export const headRec = (q, ts, ev) => rec(q, ts, ev, { head: true });

/** Feeds opened records one by one; the results of apply in order. */
export function feed(apply, live, recs) {
  return recs.map((r) => apply(live, r));
}

/**
 * A local store over a Map that keeps JSON text, as the real one does. `refuse` decides per
 * write whether the store refuses it.
 */
export function memoryStore(initial = {}) {
  const data = new Map(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  const store = {
    data,
    writes: 0,
    refuse: (_key, _text) => false,
    get(key, fallback) {
      if (!data.has(key)) return fallback;
      try {
        return JSON.parse(data.get(key));
      } catch {
        return fallback;
      }
    },
    put(key, value) {
      store.writes += 1;
      const text = JSON.stringify(value);
      if (store.refuse(key, text)) return false;
      data.set(key, text);
      return true;
    },
  };
  return store;
}

/** A desk with a head key and traders with their own keys, for sealing real records. */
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
    keys,
    head,
    people,
    records: [],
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

/** Sorted-key JSON, so two desks compare by content alone. */
export function canon(v) {
  return JSON.stringify(v, (_k, x) =>
    x && typeof x === 'object' && !Array.isArray(x)
      ? Object.fromEntries(Object.keys(x).sort().map((k) => [k, x[k]]))
      : x);
}

/** A relay read over a list of records, as the relay client's fetchAfter answers. */
export function relayOf(getRecords) {
  const calls = [];
  const fetchAfter = async (after) => {
    calls.push(after);
    const all = getRecords();
    return { records: all.filter((r) => r.q > after), last: all.length ? all[all.length - 1].q : 0 };
  };
  return { fetchAfter, calls };
}
