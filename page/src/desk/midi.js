// A MIDI controller driving the risk mixer: reading controller bytes, naming controls,
// turning controller values into fader steps, soft takeover, learning a mapping and the
// pad lights sent back. Plain functions over bytes and maps; the panel does the I/O.

/**
 * @typedef {{ kind: 'cc'|'on'|'off', channel: number, number: number, value: number }} Message
 * @typedef {Record<string, string>} Mapping control id -> target
 * @typedef {{ caught: boolean, last: number }} Takeover
 * @typedef {'normal'|'half'|'defensive'|'freeze'} Pad
 */

/** The mixer's pads, in the order they sit on the card. */
export const PADS = Object.freeze(/** @type {Pad[]} */ (['normal', 'half', 'defensive', 'freeze']));

/** How many trader strips a controller can drive. */
export const MAPPED_TRADERS = 16;

/** Everything a control can be mapped to: trader strips by console order, master, pads. */
export const TARGETS = Object.freeze([
  ...Array.from({ length: MAPPED_TRADERS }, (_, i) => `trader:${i + 1}`),
  'master',
  ...PADS.map((p) => `pad:${p}`),
]);

const TARGET_SET = new Set(TARGETS);
const CONTROL_ID = /^(cc|note):([0-9]{1,2}):([0-9]{1,3})$/;

/**
 * One controller message, or null for anything that is not a control change or a note.
 * A note-on at velocity 0 is a note-off, as controllers send it.
 * @param {ArrayLike<number>|null|undefined} bytes
 * @returns {Message|null}
 */
export function decode(bytes) {
  if (!bytes || typeof bytes !== 'object' || !(bytes.length >= 3)) return null;
  const first = bytes[0] & 0xff;
  const type = first & 0xf0;
  const channel = first & 0x0f;
  const number = bytes[1] & 0x7f;
  const value = bytes[2] & 0x7f;
  if (type === 0xb0) return { kind: 'cc', channel, number, value };
  if (type === 0x90) return { kind: value === 0 ? 'off' : 'on', channel, number, value };
  if (type === 0x80) return { kind: 'off', channel, number, value };
  return null;
}

/**
 * The id a mapping is stored under: cc:0:7, note:9:36.
 * @param {Pick<Message, 'kind'|'channel'|'number'>} msg
 * @returns {string}
 */
export function controlId(msg) {
  return `${msg.kind === 'cc' ? 'cc' : 'note'}:${msg.channel}:${msg.number}`;
}

/**
 * Whether a text has the form of a control id (as stored mappings may hold anything).
 * @param {any} id
 * @returns {id is string}
 */
export function isControlId(id) {
  return typeof id === 'string' && CONTROL_ID.test(id);
}

/**
 * A controller value 0..127 as a fader value 0..100 in steps of 5.
 * @param {number} value
 * @returns {number}
 */
export function toPercent(value) {
  const v = Number.isFinite(value) ? Math.min(127, Math.max(0, value)) : 0;
  return Math.floor((v / 127) * 20 + 0.5) * 5;
}

/**
 * Soft takeover of one hardware fader: it does nothing until it reaches or passes the value
 * on screen, and once caught it follows the hardware for good.
 * @param {Takeover|null|undefined} state the control's state; none before its first message
 * @param {number} current the value on screen, 0..100
 * @param {number} incoming the hardware's new value, 0..100
 * @returns {{ apply: boolean, state: Takeover }}
 */
export function takeover(state, current, incoming) {
  if (state && state.caught) return { apply: true, state: { caught: true, last: incoming } };
  const last = state && Number.isFinite(state.last) ? state.last : null;
  const crossed = incoming === current ||
    (last !== null && (last - current) * (incoming - current) <= 0);
  return { apply: crossed, state: { caught: crossed, last: incoming } };
}

/**
 * The mapping with `id` bound to `target`: the control leaves any target it drove and the
 * target leaves any control that drove it. Unchanged for an unknown target or a malformed id.
 * Never changes the mapping it is given.
 * @param {any} map
 * @param {any} id
 * @param {any} target
 * @returns {Mapping}
 */
export function learn(map, id, target) {
  const src = map !== null && typeof map === 'object' && !Array.isArray(map) ? map : {};
  if (!TARGET_SET.has(target) || !isControlId(id)) return { ...src };
  /** @type {Mapping} */
  const out = {};
  for (const [k, v] of Object.entries(src)) if (k !== id && v !== target) out[k] = v;
  out[id] = target;
  return out;
}

/**
 * The note-on messages that light the pressed pad and darken the other note-mapped pads, in
 * mapping order. Controls too large for a MIDI message (a damaged stored mapping) get none.
 * @param {any} map
 * @param {Pad|string|null|undefined} pressed the pad's name, or none
 * @returns {number[][]} three bytes per message
 */
export function padLights(map, pressed) {
  const src = map !== null && typeof map === 'object' && !Array.isArray(map) ? map : {};
  /** @type {number[][]} */
  const out = [];
  for (const [id, target] of Object.entries(src)) {
    const m = CONTROL_ID.exec(id);
    if (!m || m[1] !== 'note' || typeof target !== 'string' || !target.startsWith('pad:')) continue;
    if (!TARGET_SET.has(target)) continue;
    const channel = Number(m[2]);
    const note = Number(m[3]);
    if (channel > 15 || note > 127) continue;
    out.push([0x90 | channel, note, target === `pad:${pressed}` ? 127 : 0]);
  }
  return out;
}

/**
 * A control's name as the strips show it: CC 7, Note 36 ch 10 (channels counted from 1,
 * the first one left out). Empty for a malformed id.
 * @param {any} id
 * @returns {string}
 */
export function controlLabel(id) {
  const m = typeof id === 'string' ? CONTROL_ID.exec(id) : null;
  if (!m) return '';
  const channel = Number(m[2]);
  return `${m[1] === 'cc' ? 'CC' : 'Note'} ${Number(m[3])}${channel === 0 ? '' : ` ch ${channel + 1}`}`;
}
