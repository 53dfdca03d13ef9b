// Writes the lost relay link onto the trader screen: its line and the in-page orb's grey look.

import { traderLostText } from './link-lost.js';
import { byId, setText, show } from './dom.js';

/**
 * @param {Document|null} doc
 * @param {number|null} since when the link was lost, or null while it works
 */
export function drawTraderLost(doc, since) {
  const el = byId(doc, 'kopuk');
  show(el, since !== null);
  if (since !== null) setText(el, traderLostText(since));
  const orb = byId(doc, 'orb');
  if (orb && orb.classList.contains('kopuk') !== (since !== null)) orb.classList.toggle('kopuk', since !== null);
}
