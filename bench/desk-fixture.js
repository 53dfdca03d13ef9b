// The desk the benchmarks replay: 50 traders, a head-signed send to all of them, then their
// trader-signed answers, again and again up to 3,000 sealed records. With a desk name, the
// desk is made as the app makes one today: its board first, every head event stamped with the
// channel and the head's running number.
import { deskKeys, newCode, newHeadKey, newMemberKeys, newTraderId, sealEvent } from '../page/src/desk/kasa.js';
import { stampHead } from '../page/src/desk/live.js';
import { BOARD, ESCALATION } from '../page/src/desk/signal.js';

export const RECORDS = 3000;
export const TRADERS = 50;

/** The name and location a fixture trader joins with. @param {string} id */
export const traderName = (id) => ({ name: `Trader ${id.slice(0, 4)}`, location: 'London' });

/**
 * @param {number} [count] how many records
 * @param {{ name?: string }} [options] `name`: the desk's name, for a board first and numbered head events
 */
export async function makeDesk(count = RECORDS, { name } = {}) {
  const code = newCode();
  const keys = await deskKeys(code);
  const head = await newHeadKey();
  const traders = [];
  for (let i = 0; i < TRADERS; i++) traders.push({ id: newTraderId(), keys: await newMemberKeys() });
  const plan = [];
  let hn = 0;
  const byHead = (ev) => ({ ev: name === undefined ? ev : stampHead(ev, keys.channel, ++hn), by: null });
  if (name !== undefined) {
    plan.push(byHead({ t: 'board', name, board: BOARD.map((s) => ({ ...s })), escalation: { ...ESCALATION } }));
  }
  for (const t of traders) {
    plan.push({ ev: { t: 'join', id: t.id, ...traderName(t.id), x: t.keys.box.publicKey }, by: t });
  }
  let n = 0;
  let open = [];
  while (plan.length < count) {
    if (open.length === 0) {
      // A signal to every trader on the desk, then their answers.
      const items = traders.map((t) => ({ id: `s${++n}`, person: t.id }));
      plan.push(byHead({ t: 'send', signal: 'risk', items }));
      open = items.map((it, i) => ({ it, t: traders[i] }));
    } else {
      const { it, t } = open.shift();
      plan.push({ ev: { t: 'mark', item: it.id, state: 'done', by: t.id }, by: t });
    }
  }
  const records = [];
  const batch = 64;
  for (let i = 0; i < plan.length; i += batch) {
    const sealed = await Promise.all(plan.slice(i, i + batch).map(({ ev, by }) =>
      by ? sealEvent(keys, ev, null, by.keys.sign) : sealEvent(keys, ev, head.privateJwk, null)));
    sealed.forEach((e, j) => records.push({ q: i + j + 1, ts: 1_700_000_000_000 + (i + j) * 250, e }));
  }
  return { code, keys, head, traders, records };
}
