// Desks for the view tests, made the way the page makes them: events applied as records.
import { apply, emptyLive } from '../../page/src/desk/live.js';
import { KEY_A, KEY_B, tid } from './live-helpers.js';

export { KEY_A, KEY_B, tid };

// Views write local times; a zone half an hour off UTC shows a mix-up of local and UTC.
process.env.TZ = 'Asia/Kolkata';

/** 2024-01-06 12:00:00 local (Asia/Kolkata), a plain working day. */
export const NOON = Date.UTC(2024, 0, 6, 6, 30, 0);

/** Distinct signing keys for traders, 87 base64url characters each. */
export const keyOf = (n) => `K${String(n).padStart(3, '0')}`.padEnd(87, 'k');

/**
 * A live desk driven by events, one record each, with the relay time given per call.
 * Traders join signed with their own key unless told otherwise.
 */
export function deskScript() {
  const live = emptyLive();
  let q = 0;
  const push = (ts, ev, opts = {}) => apply(live, { q: ++q, ts, ev, head: false, signer: null, ...opts });
  const d = {
    live,
    /** Trader n (an id from tid(n)) joins. */
    join(n, name, location = 'London', { ts = NOON - 3600000, signed = true } = {}) {
      push(ts, { t: 'join', id: tid(n), name, location }, { signer: signed ? keyOf(n) : null });
      return d;
    },
    /** The head sends a signal; `to` lists [item number, trader n]. */
    send(signal, to, ts) {
      const items = to.map(([i, n]) => ({ id: `s${i}`, person: tid(n) }));
      push(ts, { t: 'send', signal, items }, { head: true });
      return d;
    },
    /** Trader n answers item i; signed with their key unless `signer` says otherwise. */
    mark(i, state, n, ts, signer = keyOf(n)) {
      push(ts, { t: 'mark', item: `s${i}`, state, by: tid(n) }, { signer });
      return d;
    },
    cancel(i, ts) {
      push(ts, { t: 'cancel', item: `s${i}` }, { head: true });
      return d;
    },
    remove(n, ts) {
      push(ts, { t: 'remove', id: tid(n) }, { head: true });
      return d;
    },
    policy(policy, items, ts) {
      push(ts, { t: 'policy', policy, items: items.map(([i, n, note]) => ({ id: `s${i}`, person: tid(n), note })) },
        { head: true });
      return d;
    },
    guard(n, hit, ts) {
      push(ts, { t: 'guard', by: tid(n), rule: 'Max lot', symbol: 'EURUSD', lot: null, action: 'warned', ...hit });
      return d;
    },
    board(board, ts) {
      push(ts, { t: 'board', name: 'Desk', board, escalation: live.desk.escalation }, { head: true });
      return d;
    },
    /** Any record, for what the helpers above do not cover. */
    record(ts, ev, opts) {
      return push(ts, ev, opts);
    },
  };
  return d;
}

/** The text of a cell as a person reads it. */
export function cellText(cell) {
  if (typeof cell === 'string') return cell;
  return cell.pill ?? cell.chip ?? cell.button;
}
