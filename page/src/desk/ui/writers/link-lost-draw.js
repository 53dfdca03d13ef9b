// Writes the lost relay link onto the trader screen: its line and the in-page orb's grey look.

import { ids } from '../ids.js';
import { traderLostText } from '../models/link-lost.js';
import { byId, setText, show } from './dom.js';

/**
 * @param {Document|null} doc
 * @param {number|null} since when the link was lost, or null while it works
 */
export function drawTraderLost(doc, since) {
  const el = byId(doc, ids.linkLost);
  show(el, since !== null);
  if (since !== null) setText(el, traderLostText(since));
  const orb = byId(doc, ids.orb);
  if (orb && orb.classList.contains('kopuk') !== (since !== null)) orb.classList.toggle('kopuk', since !== null);
}
