// "Quit Lumora" in the page's header: the one way to end the app where no tray holds it.

import { ids } from '../ids.js';
import { byId, show, wire } from './dom.js';

/**
 * @param {Document|null} doc
 * @param {import('../../../../desktop/bridge.js').Desktop|undefined} desktop
 */
export function wireQuit(doc, desktop) {
  const button = byId(doc, ids.quit);
  const can = !!desktop && typeof desktop.quit === 'function';
  show(button, can);
  if (can) wire(button, 'click', () => desktop.quit());
}
