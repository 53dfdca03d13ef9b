// Desk risk limits: base limits for everyone, scaled by a per-trader risk fader and the
// master fader. Pure arithmetic and wording; replay and the mixer clean, never refuse.

import { TRADER_ID, isNumber, isObject } from './util.js';

/**
 * @typedef {'number'|'int'|'bool'} FieldKind
 * @typedef {{ id: string, label: string, unit: string, min?: number, max?: number,
 *             step?: number, kind: FieldKind, scaled: boolean }} Field
 * @typedef {{ maxLot: number|null, dailyLossPct: number|null, maxTradesDay: number|null,
 *             stopAfterLosses: number|null, cooldownMin: number|null,
 *             noUpsizeAfterLoss: boolean, wideSpreadX: number|null }} Base
 * @typedef {{ base: Base, risk: Record<string, number>, master: number }} Policy
 * @typedef {{ riskPct: number, blocked: boolean, maxLot: number|null,
 *             dailyLossPct: number|null, maxTradesDay: number|null,
 *             stopAfterLosses: number|null, cooldownMin: number|null,
 *             noUpsizeAfterLoss: boolean, wideSpreadX: number|null }} Limits
 * @typedef {{ field: string, from: any, to: any }} Change
 */

/** @type {readonly Readonly<Field>[]} */
export const FIELDS = Object.freeze([
  { id: 'maxLot', label: 'Max lot', unit: 'lots', min: 0.01, max: 1000, step: 0.01, kind: 'number', scaled: true },
  { id: 'dailyLossPct', label: 'Daily loss limit', unit: '%', min: 0.1, max: 50, step: 0.1, kind: 'number', scaled: true },
  { id: 'maxTradesDay', label: 'Max trades a day', unit: '', min: 1, max: 500, step: 1, kind: 'int', scaled: false },
  { id: 'stopAfterLosses', label: 'Stop after losses', unit: '', min: 1, max: 50, step: 1, kind: 'int', scaled: false },
  { id: 'cooldownMin', label: 'Pause after a loss', unit: 'min', min: 1, max: 600, step: 1, kind: 'int', scaled: false },
  { id: 'noUpsizeAfterLoss', label: 'No bigger lot after a loss', unit: '', kind: 'bool', scaled: false },
  { id: 'wideSpreadX', label: 'Warn at a wide spread', unit: '×', min: 1.5, max: 20, step: 0.5, kind: 'number', scaled: false },
].map((f) => Object.freeze(/** @type {Field} */ (f))));

/** Order in which limits are compared and told to a trader. */
const CHANGE_ORDER = ['blocked', 'maxLot', 'dailyLossPct', 'maxTradesDay', 'stopAfterLosses',
  'cooldownMin', 'noUpsizeAfterLoss', 'wideSpreadX'];

/** @param {string} id */
const fieldOf = (id) => FIELDS.find((f) => f.id === id);

/** @returns {Policy} */
export function emptyPolicy() {
  return {
    base: {
      maxLot: null, dailyLossPct: null, maxTradesDay: null, stopAfterLosses: null,
      cooldownMin: null, noUpsizeAfterLoss: false, wideSpreadX: null,
    },
    risk: {},
    master: 100,
  };
}

/**
 * A fader value as a whole per cent: nearest whole number, halves upward, within 0..100.
 * @param {number} v
 */
function percent(v) {
  return Math.min(100, Math.max(0, Math.floor(v + 0.5)));
}

/** @param {number} step */
function decimalsOf(step) {
  const text = String(step);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/**
 * A number limit in its bounds, on its step; null (off) when outside them or not a number.
 * @param {Readonly<Field>} f
 * @param {any} v
 * @returns {number|null}
 */
function cleanNumber(f, v) {
  if (!isNumber(v) || v < /** @type {number} */ (f.min) || v > /** @type {number} */ (f.max)) return null;
  if (f.kind === 'int') return Math.floor(v + 0.5);
  const step = /** @type {number} */ (f.step);
  // Formatting by the step's decimals and reading back removes floating-point noise.
  return Number((Math.floor(v / step + 0.5) * step).toFixed(decimalsOf(step)));
}

/**
 * A bounded copy of any value: every field in range, unknown members dropped. Never fails.
 * @param {any} p
 * @returns {Policy}
 */
export function cleanPolicy(p) {
  const out = emptyPolicy();
  const src = isObject(p) ? p : {};
  const base = isObject(src.base) ? src.base : {};
  const into = /** @type {Record<string, any>} */ (out.base);
  for (const f of FIELDS) {
    const v = Object.hasOwn(base, f.id) ? base[f.id] : undefined;
    into[f.id] = f.kind === 'bool' ? v === true : cleanNumber(f, v);
  }
  if (isObject(src.risk)) {
    for (const [id, v] of Object.entries(src.risk)) {
      if (TRADER_ID.test(id) && isNumber(v)) out.risk[id] = percent(v);
    }
  }
  out.master = isNumber(src.master) ? percent(src.master) : 100;
  return out;
}

/**
 * A trader's effective limits under a cleaned policy.
 * @param {Policy} policy
 * @param {string} person
 * @returns {Limits}
 */
export function effective(policy, person) {
  const p = isObject(policy) ? policy : emptyPolicy();
  const base = isObject(p.base) ? p.base : emptyPolicy().base;
  const risk = isObject(p.risk) && Object.hasOwn(p.risk, person) ? p.risk[person] : 100;
  const master = isNumber(p.master) ? p.master : 100;
  const scale = (risk / 100) * (master / 100);
  // Lots round down, so a trader is never allowed more than the faders give.
  const maxLot = base.maxLot === null || base.maxLot === undefined
    ? null
    : Math.floor(base.maxLot * scale * 100 + 0.000000001) / 100;
  let dailyLossPct = null;
  if (base.dailyLossPct !== null && base.dailyLossPct !== undefined) {
    const scaled = Math.floor(base.dailyLossPct * Math.max(scale, 0) * 10 + 0.5) / 10;
    dailyLossPct = scaled === 0 ? null : scaled;
  }
  return {
    riskPct: risk,
    blocked: scale <= 0 || (maxLot !== null && maxLot < 0.01),
    maxLot,
    dailyLossPct,
    maxTradesDay: base.maxTradesDay ?? null,
    stopAfterLosses: base.stopAfterLosses ?? null,
    cooldownMin: base.cooldownMin ?? null,
    noUpsizeAfterLoss: base.noUpsizeAfterLoss === true,
    wideSpreadX: base.wideSpreadX ?? null,
  };
}

/**
 * What differs between two effective limits, field by field; the fader itself is not compared.
 * @param {Partial<Limits>|null|undefined} before
 * @param {Partial<Limits>|null|undefined} after
 * @returns {Change[]}
 */
export function changes(before, after) {
  /** @type {Change[]} */
  const out = [];
  for (const field of CHANGE_ORDER) {
    const from = /** @type {any} */ (before ?? {})[field] ?? null;
    const to = /** @type {any} */ (after ?? {})[field] ?? null;
    if (from !== to) out.push({ field, from, to });
  }
  return out;
}

/**
 * A limit's value as a trader reads it: "off", "on", or the number with its unit.
 * @param {string} field
 * @param {any} v
 * @returns {string}
 */
export function valueText(field, v) {
  if (v === null || v === undefined || v === false) return 'off';
  if (v === true) return 'on';
  const n = String(v);
  switch (field) {
    case 'maxLot': return `${n} ${v === 1 ? 'lot' : 'lots'}`;
    case 'dailyLossPct': return `${n}%`;
    case 'wideSpreadX': return `${n}×`;
    case 'cooldownMin': return `${n} min`;
    default: return n;
  }
}

/** @param {string} field */
const labelOf = (field) => fieldOf(field)?.label ?? field;

/**
 * The lines that tell a trader their effective limits.
 * @param {Partial<Limits>} limits
 * @returns {string[]}
 */
export function describe(limits) {
  if (limits?.blocked === true) return ['No new trades'];
  const l = /** @type {Record<string, any>} */ (limits ?? {});
  return FIELDS
    .filter((f) => l[f.id] !== null && l[f.id] !== undefined && l[f.id] !== false)
    .map((f) => `${f.label}: ${valueText(f.id, l[f.id])}`);
}

/**
 * One line telling a trader what changed, for the note of a limits notice.
 * @param {Change[]} list
 * @returns {string}
 */
export function changeText(list) {
  const entries = Array.isArray(list) ? list : [];
  if (entries.some((c) => c.field === 'blocked' && c.to === true)) return 'No new trades';
  return entries
    .map((c) => (c.field === 'blocked'
      ? 'New trades allowed again'
      : `${labelOf(c.field)} ${valueText(c.field, c.from)} → ${valueText(c.field, c.to)}`))
    .join('; ');
}

/**
 * Problems with a policy, as sentences; empty when it is usable. Never throws.
 * @param {any} p
 * @returns {string[]}
 */
export function checkPolicy(p) {
  if (!isObject(p)) return ['The limits are missing.'];
  const problems = [];
  if (isObject(p.base)) {
    for (const [name, v] of Object.entries(p.base)) {
      const f = fieldOf(name);
      if (!f) {
        problems.push(`Unknown limit ${name}.`);
      } else if (f.kind === 'bool') {
        if (typeof v !== 'boolean') problems.push(`${f.label} is on or off.`);
      } else if (v !== null) {
        const min = /** @type {number} */ (f.min);
        const max = /** @type {number} */ (f.max);
        if (!isNumber(v) || v < min || v > max) {
          problems.push(`${f.label}: between ${min} and ${max}${f.unit ? ` ${f.unit}` : ''}.`);
        } else if (f.kind === 'int' && !Number.isInteger(v)) {
          problems.push(`${f.label}: a whole number.`);
        }
      }
    }
  }
  if (isObject(p.risk)) {
    for (const [id, v] of Object.entries(p.risk)) {
      if (!TRADER_ID.test(id) || !isNumber(v) || v < 0 || v > 100) {
        problems.push('A risk fader is out of range.');
      }
    }
  }
  if (!isNumber(p.master) || p.master < 0 || p.master > 100) {
    problems.push('The master fader is out of range.');
  }
  return problems;
}
