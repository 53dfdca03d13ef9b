// Reaching a desk's relay from the start view: the host's approval of a relay origin the page
// may not reach yet, the check that a relay answers before a desk is stored on it, and the
// start that waits for the page to reload once a new origin was approved (the page's content
// security policy is fixed when it loads).

import { PENDING_START, relayOrigin, relaySilent } from '../../desk-relay.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {'known'|'added'|'refused'} Approval
 */

/**
 * Asks the host to let the page reach a relay. "known": the page can reach it now; "added":
 * the person approved it and the page reaches it after a reload; "refused": not approved.
 * The build's relay and a page without the host need no approval.
 * @param {Controller} ctx
 * @param {string} base
 * @returns {Promise<Approval>}
 */
export async function allowRelay(ctx, base) {
  const origin = relayOrigin(base);
  if (origin === relayOrigin(ctx.homeRelay)) return 'known';
  const desktop = ctx.world.desktop;
  if (!desktop || typeof desktop.allowRelay !== 'function') return 'known';
  try {
    const answer = await desktop.allowRelay(origin);
    return answer === 'known' || answer === 'added' ? answer : 'refused';
  } catch {
    return 'refused';
  }
}

/** How long a new relay has to answer the first read before the start gives up on it. */
export const PROBE_MS = 15000;

/**
 * One read of the new desk's channel on its relay: null when the relay answered within
 * PROBE_MS, else the sentence to show (an address that swallows packets would otherwise hold
 * the start card for the relay client's minutes of tries).
 * @param {Controller} ctx
 * @param {string} base
 * @param {string} channel
 * @returns {Promise<string|null>}
 */
export async function relayAnswers(ctx, base, channel) {
  ctx.useRelay(base);
  /** @type {any} */
  let timer = null;
  const late = new Promise((resolve) => {
    timer = ctx.world.setTimeout(() => resolve(false), PROBE_MS);
  });
  const read = ctx.world.relay.fetchAfter(channel, 0).then(() => true, () => false);
  const answered = await Promise.race([read, late]);
  ctx.world.clearTimeout(timer);
  return answered ? null : relaySilent(base);
}

/**
 * Keeps a start for after the reload that brings the newly approved origin into the page's
 * policy, then reloads. False when the store refused it.
 * @param {Controller} ctx
 * @param {string} name
 * @param {string} base
 */
export function startAfterReload(ctx, name, base) {
  if (!ctx.store.put(PENDING_START, { name, relay: base, at: ctx.world.now() })) return false;
  ctx.world.location.reload();
  return true;
}
