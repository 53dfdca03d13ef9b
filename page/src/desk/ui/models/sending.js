// One send from the console, its pure side: from a signal and a target to the items of a
// `send` event, and from what became of the post to what the head is told. A send is reported
// as done only once its record has come back and every item it carried is on the desk from
// that very record; anything less is a lost send that says how far it got.

import { logDesk } from '../../live.js';
import { recipients, signalOf } from '../../signal.js';
import { messageOf } from '../../util.js';

/**
 * @typedef {import('../../live.js').Live} Live
 * @typedef {{ id: string, person: string }} SendItem
 * @typedef {{ kind: 'nudge' }
 *   | { kind: 'moving' }
 *   | { kind: 'error', message: string }
 *   | { kind: 'none' }
 *   | { kind: 'send', signal: string, to: string, meaning: string, colour: string,
 *       items: SendItem[], names: string[] }} SendPlan
 * @typedef {{ posted: false, reason: string }
 *   | { posted: true, q: number, back: boolean }} SendResult what became of the post: refused
 *   (with the failure's message), or taken as record q and come back here or not
 */

/** Stands in for a recipient neither on the desk nor among its former traders. */
export const SOMEONE = 'a trader';

/**
 * Names of traders by id among current and former traders, current first.
 * @param {Live} live
 * @param {readonly string[]} ids
 * @returns {string[]}
 */
export function namesOf(live, ids) {
  /** @type {Map<string, string>} */
  const names = new Map();
  for (const p of logDesk(live).people) {
    if (p && !names.has(p.id)) names.set(p.id, String(p.name ?? ''));
  }
  return ids.map((id) => names.get(id) ?? SOMEONE);
}

/**
 * Plans a send of `signal` (the armed one, or none) to a target. A send that gets as far as
 * items asks `reserve` for their ids (the console reserves them on the desk at once, so a second
 * send made before this one comes back gets ids of its own); nothing else asks it.
 * @param {Live} live
 * @param {{ signal: string|null, to: string, moving: boolean }} what `moving`: this page is
 *   moving the desk to a new key
 * @param {(n: number) => readonly string[]} reserve n fresh item ids
 * @returns {SendPlan}
 */
export function planSend(live, { signal, to, moving }, reserve) {
  if (signal === null || signal === undefined) return { kind: 'nudge' };
  if (moving || live.moved) return { kind: 'moving' };
  let ids;
  try {
    ids = recipients(live.desk, to);
  } catch (e) {
    return { kind: 'error', message: messageOf(e) };
  }
  if (ids.length === 0) return { kind: 'none' };
  const s = signalOf(live.desk, signal);
  const itemIds = reserve(ids.length);
  return {
    kind: 'send',
    signal,
    to,
    meaning: s ? s.label : signal,
    colour: s ? s.colour : '',
    items: ids.map((person, i) => ({ id: itemIds[i], person })),
    names: namesOf(live, ids),
  };
}

/**
 * The event a planned send posts.
 * @param {{ signal: string, items: SendItem[] }} plan
 */
export const sendEvent = (plan) => ({ t: 'send', signal: plan.signal, items: plan.items.map((i) => ({ ...i })) });

/**
 * The recipients of a send whose items are not on the desk as added by record q.
 * @param {Live} live
 * @param {readonly SendItem[]} items
 * @param {number} q
 * @returns {SendItem[]}
 */
export function missingItems(live, items, q) {
  const want = new Map(items.map((i) => [i.id, i]));
  const found = new Set();
  for (const item of live.desk.items) {
    const mine = item && want.get(item.id);
    if (mine && item.person === mine.person && item.q === q) found.add(item.id);
  }
  return items.filter((i) => !found.has(i.id));
}

/**
 * What the head is told of a send: the announcement when it reached everyone, else the lost
 * send that says how far it got.
 * @param {Live} live the desk once the wait for the record is over
 * @param {Extract<SendPlan, { kind: 'send' }>} plan
 * @param {SendResult} result
 * @returns {{ ok: true, text: string } | { ok: false, text: string }}
 */
export function sendOutcome(live, plan, result) {
  const names = plan.names.join(', ');
  if (!result.posted) return { ok: false, text: `${plan.meaning} to ${names} was not sent: ${result.reason}` };
  if (!result.back) {
    return {
      ok: false,
      text: `${plan.meaning} to ${names}: the relay took it, but it has not come back to this screen. ` +
        'Check the log before sending it again.',
    };
  }
  const missing = missingItems(live, plan.items, result.q);
  if (missing.length) {
    const who = plan.items.map((item, i) => (missing.includes(item) ? plan.names[i] : null)).filter((n) => n !== null);
    return { ok: false, text: `${plan.meaning} did not reach ${who.join(', ')}. Send it again.` };
  }
  return { ok: true, text: `${plan.meaning} sent to ${names}.` };
}
