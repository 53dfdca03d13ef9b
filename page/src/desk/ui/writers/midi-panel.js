// The console's MIDI panel: access to the page's MIDI facility, learn mode, soft takeover per
// controller and control, pad lights back to the controller, the control labels under the
// strips, and the mappings kept under lumora.midi. The bytes and maps themselves are midi.js;
// the mixer card (mixer-card.js) starts the panel with the hooks it needs into the mixer.
//
// The pure half (panelView, labelsFor, mappedCount, targetText, readMappings) says what the
// panel shows for its state and the ports plugged in; the writer below keeps that state per
// console and does the I/O.

import { ids } from '../ids.js';
import { MIDI_KEY } from '../../store.js';
import { TARGETS, controlId, controlLabel, decode, isControlId, learn, padLights, takeover, toPercent } from '../../midi.js';
import { targets } from '../../live.js';
import { byId, make, setText, show } from './dom.js';
import { PAD_TABLE } from '../models/mixer.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../../midi.js').Mapping} Mapping
 * @typedef {import('../../midi.js').Takeover} Takeover
 * @typedef {import('../../midi.js').Pad} Pad
 *
 * @typedef {{ name: string, state?: string, onmidimessage?: any }} InputPort
 * @typedef {{ name: string, state?: string, send(bytes: number[]): void }} OutputPort
 * @typedef {{ inputs: { values(): Iterable<any> }, outputs: { values(): Iterable<any> },
 *             onstatechange?: any }} MidiAccess
 *
 * @typedef {object} MixerHooks what the panel needs of the mixer card
 * @property {() => boolean} hasPending whether the mixer has a pending policy
 * @property {(id: string) => number} pending the pending value of the master or a trader's fader
 * @property {(id: string, value: number) => void} setFader
 * @property {(name: string) => void} pad
 * @property {() => Pad|null} lit the pad matching the pending master now, or none
 *
 * @typedef {object} PanelState
 * @property {MidiAccess|null} access
 * @property {Promise<MidiAccess>|null} asking an access request on its way
 * @property {boolean} learning
 * @property {string|null} pick the target the next control moved in learn mode binds to
 * @property {Map<string, Takeover>} takeovers by controller name and control id
 * @property {Pad|null|undefined} lit the pad whose light was last sent; undefined: none sent yet
 * @property {Map<string, Mapping>} mappings by controller name
 * @property {string|null} notice the not-available sentence, when that is what the panel says
 * @property {boolean} [hostMidi] access is the app's own MIDI (through the host), not the engine's
 *
 * @typedef {{ id: string, text: string, disabled: boolean }} PanelButton
 * @typedef {{ button: { text: string, pressed: boolean }, text: string, buttons: PanelButton[] }} PanelView
 */

/** Shown when the runtime offers no MIDI facility at all (WebKitGTK has none). */
export const NO_MIDI = 'MIDI controllers are not available in this app yet. The faders on screen do the same job.';
/** Shown where the app's own MIDI runs but no controller is plugged in. */
export const NO_CONTROLLER = 'No MIDI controller is connected. Plug one in; it appears here.';
/** Shown when access was asked for and refused. */
export const MIDI_REFUSED = 'MIDI is not available in this app. The faders on screen do the same job.';
/** The name a controller's port goes by when it has none. */
export const UNNAMED = 'Controller';

const CONNECT = 'Connect a controller';
const PLUG_IN = 'Plug in a MIDI controller: any fader box, DJ controller or pad grid works. It appears here.';
const CLICK_TARGET = 'Click a fader strip or a pad, then move the control that should drive it.';
const MAP_ONCE = 'Map your controls once: this app remembers them for this controller.';

const TARGET_SET = new Set(TARGETS);

/** @param {any} port */
export const portName = (port) => (port && typeof port.name === 'string' && port.name ? port.name : UNNAMED);

/**
 * The stored mappings as a map by controller name; anything damaged reads as no mapping. A Map,
 * so a port named like an object's own members ("__proto__") is just another name.
 * @param {any} stored
 * @returns {Map<string, Mapping>}
 */
export function readMappings(stored) {
  /** @type {Map<string, Mapping>} */
  const out = new Map();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const [name, map] of Object.entries(stored)) {
    if (map === null || typeof map !== 'object' || Array.isArray(map)) continue;
    /** @type {Mapping} */
    const clean = {};
    for (const [id, target] of Object.entries(map)) {
      if (isControlId(id) && TARGET_SET.has(target)) clean[id] = /** @type {string} */ (target);
    }
    out.set(name, clean);
  }
  return out;
}

/**
 * The distinct controller names among the ports, in port order (two controllers with one name
 * share one mapping).
 * @param {readonly string[]} names
 */
const distinct = (names) => [...new Set(names)];

/**
 * How many controls the controllers plugged in now have mapped.
 * @param {Map<string, Mapping>} mappings
 * @param {readonly string[]} inputs the names of the input ports plugged in
 */
export function mappedCount(mappings, inputs) {
  let n = 0;
  for (const name of distinct(inputs)) n += Object.keys(mappings.get(name) ?? {}).length;
  return n;
}

/**
 * Each target's control label over the controllers plugged in now: CC 7, Note 36 ch 10. When
 * two controllers map the same target, the later port's label wins.
 * @param {Map<string, Mapping>} mappings
 * @param {readonly string[]} inputs
 * @returns {Record<string, string>}
 */
export function labelsFor(mappings, inputs) {
  /** @type {Record<string, string>} */
  const out = {};
  for (const name of inputs) {
    for (const [id, target] of Object.entries(mappings.get(name) ?? {})) {
      const label = controlLabel(id);
      if (label && TARGET_SET.has(target)) out[target] = label;
    }
  }
  return out;
}

/**
 * A target as the learn prompt names it: the master, the Half risk pad, trader 3.
 * @param {string} target
 */
export function targetText(target) {
  if (target === 'master') return 'the master';
  if (target.startsWith('pad:')) {
    const p = PAD_TABLE.find((x) => `pad:${x.ped}` === target);
    return `the ${p ? p.text : target.slice(4)} pad`;
  }
  return `trader ${target.slice('trader:'.length)}`;
}

/**
 * What the panel shows.
 * @param {Pick<PanelState, 'access'|'learning'|'pick'|'mappings'|'notice'|'hostMidi'>} state
 * @param {readonly string[]} inputs the names of the input ports plugged in, in port order
 * @returns {PanelView}
 */
export function panelView(state, inputs) {
  const close = { id: ids.midiClose, text: 'Close', disabled: false };
  if (!state.access) {
    return { button: { text: CONNECT, pressed: false }, text: state.notice ?? '', buttons: [close] };
  }
  const more = inputs.length > 1 ? ` +${inputs.length - 1}` : '';
  const button = {
    text: inputs.length ? `Controller: ${inputs[0]}${more}` : 'Controller: none plugged in',
    pressed: true,
  };
  const finish = { id: ids.midiFinish, text: 'Finish mapping', disabled: false };
  if (!inputs.length) return { button, text: state.hostMidi ? NO_CONTROLLER : PLUG_IN, buttons: [close] };
  if (state.learning && state.pick) {
    return { button, text: `Now move the fader, knob or pad for ${targetText(state.pick)}.`, buttons: [finish] };
  }
  if (state.learning) return { button, text: CLICK_TARGET, buttons: [finish] };
  const n = mappedCount(state.mappings, inputs);
  const text = n > 0
    ? `${n} ${n === 1 ? 'control' : 'controls'} mapped. A fader takes over once it passes the level on ` +
      'screen, so picking it up never jumps anyone\'s risk. Limits still go out only when you send ' +
      'them; No new trades goes at once.'
    : MAP_ONCE;
  return {
    button,
    text,
    buttons: [
      { id: ids.midiLearn, text: 'Map controls', disabled: false },
      { id: ids.midiClear, text: 'Clear mapping', disabled: n === 0 },
      close,
    ],
  };
}

// ---------------------------------------------------------------- the writer

/** @typedef {{ st: PanelState, hooks: MixerHooks, root: HTMLElement }} Panel */

/** @param {string} name @param {string} id */
const takeoverKey = (name, id) => `${name}\n${id}`;

/**
 * The ports of one side that are plugged in now, in the facility's order.
 * @param {{ values(): Iterable<any> }|undefined} side
 * @returns {any[]}
 */
function plugged(side) {
  const out = [];
  try {
    for (const p of side ? side.values() : []) if (p && p.state !== 'disconnected') out.push(p);
  } catch {
    // a facility that cannot list its ports has none to offer
  }
  return out;
}

/** @param {PanelState} st */
const inputNames = (st) => plugged(st.access?.inputs).map(portName);

/**
 * Starts the panel inside the mixer card: the stored mappings are read once here.
 * @param {Controller} ctx
 * @param {HTMLElement} root the mixer card, whose clicks learn mode picks from
 * @param {MixerHooks} hooks
 */
export function startPanel(ctx, root, hooks) {
  if (ctx.viewState.midiPanel) return;
  /** @type {PanelState} */
  const st = {
    access: null,
    asking: null,
    learning: false,
    pick: null,
    takeovers: new Map(),
    lit: undefined,
    mappings: readMappings(ctx.store.get(MIDI_KEY, {})),
    notice: null,
  };
  ctx.viewState.midiPanel = { st, hooks, root };
  const doc = ctx.world.document;

  byId(doc, ids.connectMidi)?.addEventListener('click', () => {
    openPanel(ctx);
  });
  byId(doc, ids.midiButtons)?.addEventListener('click', (ev) => {
    const b = /** @type {HTMLElement|null} */ (ev.target instanceof Element ? ev.target.closest('button') : null);
    if (b) panelButton(ctx, b.id);
  });

  // Learn mode catches clicks on strips and pads before the mixer sees them, so a pad clicked
  // to be mapped is not pressed.
  root.addEventListener('click', (ev) => {
    if (!st.learning) return;
    const el = ev.target instanceof Element ? ev.target.closest('[data-hedef]') : null;
    if (!el || !root.contains(el)) return;
    ev.preventDefault();
    ev.stopPropagation();
    st.pick = /** @type {HTMLElement} */ (el).dataset.hedef ?? null;
    drawPanel(ctx);
    drawLabels(ctx);
  }, true);
  // ... and a press on a fader picks it without moving it.
  for (const type of ['pointerdown', 'mousedown']) {
    root.addEventListener(type, (ev) => {
      if (!st.learning) return;
      const el = ev.target instanceof Element ? ev.target.closest('[data-hedef]') : null;
      if (el && ev.target instanceof HTMLInputElement && ev.target.type === 'range') ev.preventDefault();
    }, true);
  }
}

/**
 * The "Connect a controller" button: shows the panel and asks for access where the runtime
 * offers a MIDI facility (without system-exclusive messages). Access, once granted, is kept.
 * @param {Controller} ctx
 */
export async function openPanel(ctx) {
  const p = ctx.viewState.midiPanel;
  if (!p) return;
  const { st } = p;
  const doc = ctx.world.document;
  show(byId(doc, ids.midi), true);
  /** @type {any} */
  const nav = doc?.defaultView?.navigator;
  if (!st.access) {
    // The engine's own Web MIDI where it has one (Chromium), else the app's through the host.
    const own = !!nav && typeof nav.requestMIDIAccess === 'function';
    const host = !own && typeof ctx.world.desktop?.requestMIDIAccess === 'function' ? ctx.world.desktop : null;
    if (!own && !host) {
      st.notice = NO_MIDI;
      drawPanel(ctx);
      return;
    }
    let access;
    try {
      st.asking ??= Promise.resolve(own ? nav.requestMIDIAccess({ sysex: false }) : host?.requestMIDIAccess({ sysex: false }));
      access = await st.asking;
      if (!access || typeof access !== 'object') throw new Error('no access');
    } catch (e) {
      st.asking = null;
      // The host says so when this computer has no MIDI back end (no sequencer, no JACK).
      st.notice = host && /** @type {any} */ (e)?.name === 'NotSupportedError' ? NO_MIDI : MIDI_REFUSED;
      drawPanel(ctx);
      return;
    }
    st.asking = null;
    if (!st.access) {
      st.access = access;
      st.hostMidi = !!host;
      st.notice = null;
      access.onstatechange = () => {
        attach(ctx);
        // a controller plugged in now gets the lights that match the card
        st.lit = undefined;
        sendLights(ctx, p.hooks.lit());
        drawPanel(ctx);
        drawLabels(ctx);
      };
      attach(ctx);
      sendLights(ctx, p.hooks.lit());
    }
  }
  drawPanel(ctx);
  drawLabels(ctx);
}

/**
 * Gives every input port plugged in the message handler, with the port's name.
 * @param {Controller} ctx
 */
function attach(ctx) {
  const p = ctx.viewState.midiPanel;
  if (!p) return;
  for (const port of plugged(p.st.access?.inputs)) {
    const name = portName(port);
    port.onmidimessage = (/** @type {{ data: any }} */ ev) => handleMessage(ctx, name, ev?.data);
  }
}

/**
 * One message from the controller named `name`.
 * @param {Controller} ctx
 * @param {string} name
 * @param {any} bytes
 */
export function handleMessage(ctx, name, bytes) {
  const p = ctx.viewState.midiPanel;
  if (!p) return;
  const { st, hooks } = p;
  const msg = decode(bytes);
  if (!msg || msg.kind === 'off') return;
  const id = controlId(msg);

  if (st.learning && st.pick) {
    const map = learn(st.mappings.get(name) ?? {}, id, st.pick);
    st.mappings.set(name, map);
    storeMappings(ctx);
    st.takeovers.delete(takeoverKey(name, id));
    st.pick = null;
    // a pad mapped just now lights at once
    st.lit = undefined;
    sendLights(ctx, hooks.lit());
    drawPanel(ctx);
    drawLabels(ctx);
    return;
  }

  const target = st.mappings.get(name)?.[id];
  if (!target || !hooks.hasPending()) return;

  if (target.startsWith('pad:')) {
    if (msg.kind === 'on' || (msg.kind === 'cc' && msg.value > 63)) hooks.pad(target.slice(4));
    return;
  }
  let person;
  if (target === 'master') person = 'master';
  else {
    const n = Number(target.slice('trader:'.length));
    person = targets(ctx.S.live).people[n - 1]?.id;
    if (!person) return;
  }
  const key = takeoverKey(name, id);
  const incoming = toPercent(msg.value);
  const got = takeover(st.takeovers.get(key), hooks.pending(person), incoming);
  st.takeovers.set(key, got.state);
  if (got.apply) hooks.setFader(person, incoming);
}

/** @param {Controller} ctx */
function storeMappings(ctx) {
  const p = ctx.viewState.midiPanel;
  // A refused write is ignored: the mapping still works until the page closes.
  if (p) ctx.store.set(MIDI_KEY, Object.fromEntries(p.st.mappings));
}

/**
 * Lights the pressed pad on every controller that maps it and darkens the others; the mixer
 * calls this on every draw. Nothing goes out for the pad lit last time.
 * @param {Controller} ctx
 * @param {Pad|null} pressed
 */
export function sendLights(ctx, pressed) {
  const p = ctx.viewState.midiPanel;
  if (!p || !p.st.access || p.st.lit === pressed) return;
  p.st.lit = pressed;
  for (const port of plugged(p.st.access.outputs)) {
    for (const bytes of padLights(p.st.mappings.get(portName(port)), pressed)) {
      try {
        port.send(bytes);
      } catch {
        // an unplugged port: its light does not matter any more
      }
    }
  }
}

/**
 * @param {Controller} ctx
 * @param {string} id the button's id
 */
function panelButton(ctx, id) {
  const p = ctx.viewState.midiPanel;
  if (!p) return;
  const { st } = p;
  if (id === ids.midiLearn || id === ids.midiFinish) {
    st.learning = id === ids.midiLearn;
    st.pick = null;
  } else if (id === ids.midiClear) {
    for (const name of inputNames(st)) st.mappings.delete(name);
    storeMappings(ctx);
    st.takeovers.clear();
  } else if (id === ids.midiClose) {
    st.learning = false;
    st.pick = null;
    show(byId(ctx.world.document, ids.midi), false);
  }
  drawPanel(ctx);
  drawLabels(ctx);
}

/**
 * Draws the button in the card header and the panel's paragraph and buttons.
 * @param {Controller} ctx
 */
export function drawPanel(ctx) {
  const p = ctx.viewState.midiPanel;
  const doc = ctx.world.document;
  if (!p || !doc) return;
  const view = panelView(p.st, inputNames(p.st));
  const ac = byId(doc, ids.connectMidi);
  if (ac) {
    setText(ac, view.button.text);
    ac.setAttribute('aria-pressed', String(view.button.pressed));
  }
  setText(byId(doc, ids.midiText), view.text);
  const row = byId(doc, ids.midiButtons);
  if (!row) return;
  const key = JSON.stringify(view.buttons);
  if (row.dataset.key === key) return;
  row.dataset.key = key;
  // Keep focus on the button that was pressed when it is still there.
  const focused = doc.activeElement?.id ?? '';
  row.replaceChildren(...view.buttons.map((b) => make(doc, 'button', {
    id: b.id, type: 'button', class: b.id === ids.midiLearn ? '' : 'ikincil', disabled: b.disabled, text: b.text,
  })));
  if (focused) /** @type {HTMLElement|null} */ (row.querySelector(`#${focused}`))?.focus();
}

/**
 * The control labels under the strips and on the pads' tooltips, and the learn mark on the
 * picked target. The mixer calls this too whenever it builds its strips anew.
 * @param {Controller} ctx
 */
export function drawLabels(ctx) {
  const p = ctx.viewState.midiPanel;
  if (!p) return;
  const { st, root } = p;
  const labels = labelsFor(st.mappings, inputNames(st));
  for (const el of root.querySelectorAll('[data-hedef]')) {
    const h = /** @type {HTMLElement} */ (el);
    const target = h.dataset.hedef ?? '';
    const label = Object.hasOwn(labels, target) ? labels[target] : '';
    if (h.dataset.ped !== undefined) {
      const tip = label ? `Mapped to ${label}` : '';
      if (tip) {
        if (h.title !== tip) h.title = tip;
      } else if (h.hasAttribute('title')) h.removeAttribute('title');
    } else {
      setText(h.querySelector('.kanal-midi'), label);
    }
    h.classList.toggle('ogreniyor', st.learning && st.pick === target);
  }
}
