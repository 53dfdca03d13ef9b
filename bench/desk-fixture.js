// The desk the benchmarks replay: 50 traders, a head-signed send to all of them, then their
// trader-signed answers, again and again up to 3,000 sealed records.
import { deskKeys, newCode, newHeadKey, newMemberKeys, newTraderId, sealEvent } from '../page/src/desk/kasa.js';

export const RECORDS = 3000;
export const TRADERS = 50;

/** @param {number} [count] how many records */
export async function makeDesk(count = RECORDS) {
  const code = newCode();
  const keys = await deskKeys(code);
  const head = await newHeadKey();
  const traders = [];
  for (let i = 0; i < TRADERS; i++) traders.push({ id: newTraderId(), keys: await newMemberKeys() });
  const plan = [];
  for (const t of traders) {
    plan.push({ ev: { t: 'join', id: t.id, name: `Trader ${t.id.slice(0, 4)}`, location: 'London', x: t.keys.box.publicKey }, by: t });
  }
  let n = 0;
  let open = [];
  while (plan.length < count) {
    if (open.length === 0) {
      // A signal to every trader on the desk, then their answers.
      const items = traders.map((t) => ({ id: `s${++n}`, person: t.id }));
      plan.push({ ev: { t: 'send', signal: 'risk', items }, by: null });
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
