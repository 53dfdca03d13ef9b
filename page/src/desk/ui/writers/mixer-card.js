// The "Desk risk" card on the head console (section #mikser, its markup in index.html): the
// writer of what ui/models/mixer.js says the card shows, and the wiring of its inputs, faders, pads and
// buttons. The MIDI panel inside it is midi-panel.js, which drives the same faders and pads.
//
// The console calls `startMixer(ctx)` once it has opened and `drawMixer(ctx)` after every
// change of the desk. The mixer keeps its state per console; every edit draws the card again.

import { ids } from '../ids.js';
import { reserveItemIds } from '../../live.js';
import { isNumber, messageOf } from '../../util.js';
import { byId, line, make, setText } from './dom.js';
import { announce } from './frame.js';
import { drawLabels, sendLights, startPanel } from './midi-panel.js';
import {
  FREEZE, follow, isDirty, mixerCard, mixerState, pad, policyEvent,
  sendDone, sendFailed, sendPlan, sentText, setBase, setFader as moveFader, undo,
} from '../models/mixer.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/mixer.js').MixState} MixState
 * @typedef {import('../models/mixer.js').MixerCard} MixerCard
 * @typedef {import('../models/mixer.js').Strip} Strip
 * @typedef {{ root: HTMLElement, fader: HTMLInputElement, value: HTMLElement, lot: HTMLElement }} StripEls
 * @typedef {object} Mixer
 * @property {MixState} state
 * @property {HTMLElement} root the card
 * @property {string} key the card's redraw key as last drawn
 * @property {string} stripsKey
 * @property {Map<string, StripEls>} strips by trader id or "master"
 * @property {MixerCard|null} card as last drawn
 * @property {Promise<void>} sending sends leave one after another
 * @property {boolean} busy a send is on its way
 */

/**
 * Wires the card in #mikser and draws it. Safe to call again.
 * @param {Controller} ctx
 */
export function startMixer(ctx) {
  mixerOf(ctx);
  drawMixer(ctx);
}

/**
 * @param {Controller} ctx
 * @returns {Mixer|null}
 */
function mixerOf(ctx) {
  const had = ctx.viewState.mixer;
  if (had) return had;
  const doc = ctx.world.document;
  if (!doc) return null;
  const root = byId(doc, ids.mixer);
  if (!root) return null;
  /** @type {Mixer} */
  const m = {
    state: mixerState(),
    root,
    key: '',
    stripsKey: '',
    strips: new Map(),
    card: null,
    sending: Promise.resolve(),
    busy: false,
  };
  ctx.viewState.mixer = m;
  wireCard(ctx, m);
  startPanel(ctx, root, {
    hasPending: () => m.state.mix !== null && m.state.mix !== undefined,
    pending: (id) => pendingValue(m.state, id),
    setFader: (id, value) => setFader(ctx, id, value),
    pad: (name) => pressPad(ctx, name),
    lit: () => m.card?.lit ?? null,
  });
  return m;
}

/**
 * @param {Controller} ctx
 * @param {Mixer} m
 */
function wireCard(ctx, m) {
  const doc = /** @type {Document} */ (ctx.world.document);
  byId(doc, ids.base)?.addEventListener('input', (ev) => {
    const el = ev.target;
    if (!(el instanceof HTMLInputElement) || !el.dataset.alan) return;
    m.state = setBase(m.state, el.dataset.alan, el.type === 'checkbox' ? el.checked : el.value);
    drawMixer(ctx);
  });
  byId(doc, ids.strips)?.addEventListener('input', (ev) => {
    const el = ev.target;
    if (!(el instanceof HTMLInputElement) || el.type !== 'range') return;
    const strip = /** @type {HTMLElement|null} */ (el.closest('[data-strip]'));
    if (strip?.dataset.strip) setFader(ctx, strip.dataset.strip, Number(el.value));
  });
  byId(doc, ids.pads)?.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element ? ev.target.closest('[data-ped]') : null;
    const name = b instanceof HTMLElement ? b.dataset.ped : undefined;
    if (name) pressPad(ctx, name);
  });
  byId(doc, ids.sendRisk)?.addEventListener('click', () => {
    sendLimits(ctx, { onlyDirty: true });
  });
  byId(doc, ids.riskUndo)?.addEventListener('click', () => {
    undoChanges(ctx);
  });
}

/**
 * The pending value of the master (`id` "master") or of a trader's fader (100 without an entry).
 * @param {MixState} state
 * @param {string} id
 */
function pendingValue(state, id) {
  const mix = state.mix;
  if (mix === null || mix === undefined) return 100;
  const v = id === 'master'
    ? mix.master
    : mix.risk !== null && typeof mix.risk === 'object' && Object.hasOwn(mix.risk, id) ? mix.risk[id] : 100;
  return isNumber(v) ? Math.min(100, Math.max(0, Math.floor(v + 0.5))) : 100;
}

/**
 * Sets a trader's fader (a trader id) or the master ("master") to a value from 0 to 100: the
 * strips call it on input, the MIDI mapping with its own value. Ignored without a pending
 * policy.
 * @param {Controller} ctx
 * @param {string} id
 * @param {number} value
 */
export function setFader(ctx, id, value) {
  const m = ctx.viewState.mixer;
  if (!m) return;
  const next = moveFader(m.state, id, value);
  if (next === m.state) return;
  m.state = next;
  const els = m.strips.get(id);
  const v = String(pendingValue(m.state, id));
  if (els && els.fader.value !== v) els.fader.value = v;
  drawMixer(ctx);
}

/**
 * Presses one of the four pads: the master goes to the pad's value; "No new trades" sends at
 * once.
 * @param {Controller} ctx
 * @param {string} name
 */
export function pressPad(ctx, name) {
  const m = ctx.viewState.mixer;
  if (!m) return;
  const next = pad(m.state, name);
  if (next === m.state) return;
  m.state = next;
  drawMixer(ctx, true);
  if (name === FREEZE) sendLimits(ctx);
}

/**
 * "Undo changes": the card shows the desk's limits again.
 * @param {Controller} ctx
 */
export function undoChanges(ctx) {
  const m = ctx.viewState.mixer;
  if (!m) return;
  m.state = undo(m.state);
  drawMixer(ctx, true);
}

/**
 * Posts the pending policy with a limits notice for each trader whose effective limits change.
 * Sends leave one after another, each planned once the one before has come back, so a second
 * press never notifies a trader twice of the same change. From the send button (`onlyDirty`),
 * a send that finds nothing left to send by its turn does nothing.
 * @param {Controller} ctx
 * @param {{ onlyDirty?: boolean }} [opts]
 * @returns {Promise<void>}
 */
export function sendLimits(ctx, opts = {}) {
  const m = ctx.viewState.mixer;
  if (!m) return Promise.resolve();
  const run = m.sending.then(() => postLimits(ctx, m, opts.onlyDirty === true));
  m.sending = run.catch(() => {});
  return run;
}

/**
 * @param {Controller} ctx
 * @param {Mixer} m
 * @param {boolean} onlyDirty
 */
async function postLimits(ctx, m, onlyDirty) {
  const live = ctx.S.live;
  if (onlyDirty && !isDirty(m.state, live)) return;
  const plan = sendPlan(m.state, live);
  if (!plan) return;
  const event = policyEvent(plan, reserveItemIds(live, plan.notices.length));
  m.busy = true;
  drawMixer(ctx);
  let answer;
  try {
    answer = await ctx.headSend(event);
  } catch (e) {
    m.busy = false;
    m.state = sendFailed(m.state, messageOf(e));
    drawMixer(ctx);
    return;
  }
  m.state = sendDone(m.state, plan);
  const doc = ctx.world.document;
  line(byId(doc, ids.riskError), null);
  announce(doc, sentText(plan));
  // The card follows the desk again once the record is back; drawing before that would show
  // the limits sent before these for a moment.
  try {
    if (answer && Number.isInteger(answer.q)) await ctx.applied(answer.q);
  } finally {
    m.busy = false;
    drawMixer(ctx);
  }
}

/**
 * Draws the card: the desk's limits while the head has touched nothing, else the pending ones.
 * `rebuild` builds the inputs and strips anew.
 * @param {Controller} ctx
 * @param {boolean} [rebuild]
 */
export function drawMixer(ctx, rebuild = false) {
  const m = mixerOf(ctx);
  const doc = ctx.world.document;
  if (!m || !doc) return;
  const live = ctx.S.live;
  const followed = follow(m.state, live);
  m.state = followed.state;
  const again = rebuild || followed.rebuild;
  const card = mixerCard(m.state, live);
  const sendKey = `${card.key}|${m.busy}`;
  if (!again && sendKey === m.key) return;
  m.key = sendKey;
  m.card = card;

  const taban = byId(doc, ids.base);
  if (taban && (again || !taban.firstChild)) drawInputs(doc, taban, card);
  const kanallar = byId(doc, ids.strips);
  if (kanallar && (again || card.stripsKey !== m.stripsKey || m.strips.size === 0)) {
    buildStrips(doc, kanallar, m, card);
    m.stripsKey = card.stripsKey;
    drawLabels(ctx);
  }
  for (const s of card.strips) {
    const els = m.strips.get(s.strip);
    if (els) drawStrip(doc, els, s);
  }
  for (const p of card.pads) {
    const el = m.root.querySelector(`[data-ped="${p.ped}"]`);
    if (el && el.getAttribute('aria-pressed') !== String(p.pressed)) el.setAttribute('aria-pressed', String(p.pressed));
  }
  setText(byId(doc, ids.riskState), card.status);
  const send = /** @type {HTMLButtonElement|null} */ (byId(doc, ids.sendRisk));
  if (send) {
    setText(send, card.send.text);
    send.disabled = !card.send.enabled || m.busy;
  }
  const back = /** @type {HTMLButtonElement|null} */ (byId(doc, ids.riskUndo));
  if (back) back.disabled = !card.undo.enabled;
  line(byId(doc, ids.riskError), card.error);
  sendLights(ctx, card.lit);
}

/**
 * The base limit inputs, one per limit field, showing the pending values.
 * @param {Document} doc
 * @param {HTMLElement} area
 * @param {MixerCard} card
 */
function drawInputs(doc, area, card) {
  area.replaceChildren(...card.inputs.map((i) => {
    if (i.kind === 'bool') {
      const box = make(doc, 'input', { type: 'checkbox', 'data-alan': i.id });
      /** @type {HTMLInputElement} */ (box).checked = i.checked;
      return make(doc, 'label', { class: 'taban-kutu' }, [box, i.label]);
    }
    const input = /** @type {HTMLInputElement} */ (make(doc, 'input', {
      type: 'number', 'data-alan': i.id, min: String(i.min), max: String(i.max), step: String(i.step),
      placeholder: i.placeholder, inputmode: 'decimal',
    }));
    input.value = i.value;
    return make(doc, 'label', { class: 'alan taban-alan' }, [i.label, input]);
  }));
}

/**
 * One strip per trader in console order, then the master.
 * @param {Document} doc
 * @param {HTMLElement} area
 * @param {Mixer} m
 * @param {MixerCard} card
 */
function buildStrips(doc, area, m, card) {
  m.strips.clear();
  area.replaceChildren(...card.strips.map((s) => {
    const fader = /** @type {HTMLInputElement} */ (make(doc, 'input', {
      type: 'range', class: 'fader', min: '0', max: '100', step: '5', 'aria-label': s.aria,
      'aria-orientation': 'vertical',
    }));
    fader.value = String(s.value);
    const value = make(doc, 'span', { class: 'kanal-deger' });
    const lot = make(doc, 'span', { class: 'kanal-lot' });
    const root = make(doc, 'div', {
      class: s.strip === 'master' ? 'kanal ana' : 'kanal', 'data-strip': s.strip, 'data-hedef': s.target,
    }, [
      make(doc, 'span', { class: 'kanal-ad', text: s.name, title: s.name }),
      make(doc, 'span', { class: 'kanal-yer', text: s.location, title: s.location }),
      // the box stands the fader upright (turned, as not every engine draws a vertical range)
      make(doc, 'div', { class: 'fader-kutu' }, [fader]),
      value,
      lot,
      make(doc, 'span', { class: 'kanal-midi' }),
    ]);
    m.strips.set(s.strip, { root, fader, value, lot });
    return root;
  }));
}

/**
 * @param {Document} doc
 * @param {StripEls} els
 * @param {Strip} s
 */
function drawStrip(doc, els, s) {
  const v = String(s.value);
  // a fader being dragged or keyed is left alone
  if (els.fader.value !== v && doc.activeElement !== els.fader) els.fader.value = v;
  if (els.fader.getAttribute('aria-valuetext') !== s.spoken) els.fader.setAttribute('aria-valuetext', s.spoken);
  setText(els.value, s.valueText);
  setText(els.lot, s.lot);
  els.root.classList.toggle('degisti', s.changed);
  els.root.classList.toggle('durdu', s.stopped);
}
