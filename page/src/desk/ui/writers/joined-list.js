// The start view's block "Desks you joined": each desk this app joined as a trader, by its
// name and the trader's location, opened by one click.

import { ids } from '../ids.js';
import { joinedList } from '../../joined.js';
import { byId, make, show } from './dom.js';

/**
 * @param {Document|null} doc
 * @param {import('../../joined.js').JoinedDesk[]} desks
 */
export function drawJoined(doc, desks) {
  const list = byId(doc, ids.joinedList);
  if (doc && list) {
    list.replaceChildren(...desks.map((d) => make(doc, 'li', {}, [
      make(doc, 'a', { href: d.href, text: d.label }),
      ...(d.location ? [make(doc, 'span', { class: 'dipnot', text: ' · ' + d.location })] : []),
    ])));
  }
  show(byId(doc, ids.joinedDesks), desks.length > 0);
}

/**
 * @param {import('../../controller.js').Controller} ctx
 */
export function showJoined(ctx) {
  drawJoined(ctx.world.document, joinedList(ctx.store));
}
