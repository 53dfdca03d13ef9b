// "Start Lumora when I log in" on the trader screen and the console: the host writes or removes
// the log-in entry; the box shows what the host says is there.

import { messageOf } from '../../util.js';
import { byId, show, wire } from './dom.js';

/**
 * Wires one of the boxes (by id): hidden outside the app, else checked as the host reports;
 * a change the host refuses puts the box back and shows the reason on the error line.
 * @param {import('../../controller.js').Controller} ctx
 * @param {string} id
 */
export async function wireAutostart(ctx, id) {
  const doc = ctx.world.document;
  const box = /** @type {HTMLInputElement|null} */ (byId(doc, id));
  const label = /** @type {HTMLElement|null} */ (box?.closest('label') ?? null);
  const desktop = ctx.world.desktop;
  if (!box) return;
  if (!desktop || typeof desktop.autostart !== 'function') {
    show(label, false);
    return;
  }
  show(label, true);
  try {
    box.checked = await desktop.autostart();
  } catch {
    show(label, false);
    return;
  }
  wire(box, 'change', async () => {
    const want = box.checked;
    try {
      box.checked = await desktop.setAutostart(want);
    } catch (e) {
      box.checked = !want;
      ctx.showError(messageOf(e));
    }
  });
}
