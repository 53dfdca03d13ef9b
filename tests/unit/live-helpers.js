// Small fixtures shared by the replay and desk copy tests.
export { memoryStore } from '../support/store.js';
export { sealedDesk, tid } from '../support/desk.js';

export const KEY_A = 'A'.repeat(87);
export const KEY_B = 'B'.repeat(87);
// A real P-256 point: replay binds only key-exchange keys on the curve.
export const BOX_A = 'BHRNjKVHNIusfSpD7wAR--QjN58PBrCNTVUwdOasK5iwCcdeU-AKPJ8pYahUlF_UkWMLIBRQ1EVohplOCbLKYY0';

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
