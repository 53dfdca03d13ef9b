// The name form: a trader's name and location, before the first join and again for a change
// of name. The member record it stores carries the trader's id and keys for the life of the desk.

import { ids } from '../ids.js';
import { nameFormModel, cleanName } from '../models/name-form.js';
import { newMemberKeys, newTraderId } from '../../kasa.js';
import { memberKey } from '../../store.js';
import { messageOf } from '../../util.js';
import { byId, line, setText, wire } from './dom.js';
import { showView } from './frame.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/name-form.js').NameFormModel} NameFormModel
 */

export const NAME_NOT_STORED =
  'This app could not store your name and keys for this desk. Free some space on this computer and try again.';

/**
 * The member record after the form: a new id and new trader keys at a first join, the same id
 * and keys with the new name for a change. Null when the name is empty.
 * @param {Record<string, any>|null} member
 * @param {unknown} name
 * @param {unknown} location
 */
export async function memberAfter(member, name, location) {
  const clean = cleanName(name, location);
  if (!clean) return null;
  if (member) return { ...member, ...clean };
  const { sign, box } = await newMemberKeys();
  return { id: newTraderId(), ...clean, sign, box };
}

/**
 * @param {Document|null} doc
 * @param {NameFormModel} model
 */
export function drawNameForm(doc, model) {
  setText(byId(doc, ids.nameDesk), model.heading);
  const name = /** @type {HTMLInputElement|null} */ (byId(doc, ids.nameInput));
  const place = /** @type {HTMLInputElement|null} */ (byId(doc, ids.locationInput));
  if (name) name.value = model.name;
  if (place) place.value = model.location;
}

/**
 * Shows the name form, for a first join (member none) or a name change.
 * @param {Controller} ctx
 * @param {Record<string, any>|null} member
 */
export function askName(ctx, member) {
  const doc = ctx.world.document;
  const S = ctx.S;
  showView(doc, ids.nameView);
  drawNameForm(doc, nameFormModel(member ? S.live.name : '', member));
  line(byId(doc, ids.nameError), '');
  byId(doc, ids.nameInput)?.focus();

  const form = byId(doc, ids.nameForm);
  // each opening of the form answers for its own member record
  if (form) form.onsubmit = async (ev) => {
    ev.preventDefault();
    ctx.sound.unlock();
    const name = /** @type {HTMLInputElement|null} */ (byId(doc, ids.nameInput));
    const place = /** @type {HTMLInputElement|null} */ (byId(doc, ids.locationInput));
    let next;
    try {
      next = await memberAfter(member, name?.value, place?.value);
    } catch (e) {
      line(byId(doc, ids.nameError), messageOf(e));
      return;
    }
    if (!next) return;
    // a first join records the relay it was made on; a rename keeps the one stored
    if (!member) next = { ...next, relay: S.relay };
    if (!ctx.store.put(memberKey(S.channel), next)) {
      line(byId(doc, ids.nameError), NAME_NOT_STORED);
      return;
    }
    S.member = next;
    showView(doc, null);
    if (member) ctx.views.renamed(ctx);
    else ctx.views.startTrader(ctx);
  };
  wire(form, 'input', () => line(byId(doc, ids.nameError), ''));
}
