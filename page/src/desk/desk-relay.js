// The relay of a desk. Every desk names the relay base it lives on (the head entry's and the
// member record's `relay`); a desk stored without one lives on the build's relay, so desks made
// before desks carried a relay keep working. This module reads and checks relay texts, turns a
// base into its site (invite links) and origin (the host's approval), and finds the relay an
// invite link names. Pure: no DOM, storage, clock or network.

import { INVITE_PATH } from './kasa.js';
import { isObject } from './util.js';

/** Every relay base ends in this path; the part before it is the relay's site. */
export const API_PATH = '/api/desk';
/** Longer relay texts are refused unread. */
export const RELAY_MAX = 2000;

export const BAD_RELAY =
  'Enter the relay as relay.example.com, relay.example.com:8443 or https://relay.example.com/api/desk.';
export const RELAY_TOO_LONG = 'This relay address is too long.';
export const RELAY_NOT_SECURE =
  'The relay must use https. Plain http is only for a relay on this computer (127.0.0.1 or localhost).';
export const RELAY_BAD_PATH = 'A relay address ends in /api/desk, with no ? or # part.';
export const LINK_NOT_SECURE =
  'This invite link names a relay that does not use https, so this app will not join through it.';

/**
 * The relay's answer line when it could not be reached.
 * @param {string} base
 */
export const relaySilent = (base) =>
  `The relay at ${relayHost(base)} did not answer, so the desk was not started. Check the address and try again.`;
/**
 * The sentence when the person did not allow the relay.
 * @param {string} base
 */
export const relayRefused = (base) => `This app was not allowed to connect to ${relayHost(base)}.`;

/** @param {string} hostname as URL gives it (IPv6 in brackets) */
export function isLoopback(hostname) {
  const h = hostname.toLowerCase();
  if (h === 'localhost' || h === '[::1]') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

/**
 * The relay base a text names, or an error with the sentence to show. `host` or `host:port`
 * stands for `https://host[:port]/api/desk`, an https URL with no path gets `/api/desk`; http
 * only for a loopback address; the path must end in `/api/desk` (a path prefix before it is
 * kept); no credentials, query or fragment.
 * @param {unknown} text
 * @returns {string}
 */
export function parseRelay(text) {
  if (typeof text !== 'string') throw new Error(BAD_RELAY);
  if (text.length > RELAY_MAX) throw new Error(RELAY_TOO_LONG);
  const t = text.trim();
  if (!t || /[\s\\]/.test(t)) throw new Error(BAD_RELAY);
  // "host:port" and "host/path" have no scheme; "ftp:x" and "mailto:x" do
  const schemed = /^[a-z][a-z0-9+.-]*:/i.test(t) && !/^[^/:]+:\d+(\/|$)/.test(t);
  const full = schemed ? t : 'https://' + t;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(full)) throw new Error(BAD_RELAY);
  /** @type {URL} */
  let u;
  try {
    u = new URL(full);
  } catch {
    throw new Error(BAD_RELAY);
  }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') throw new Error(BAD_RELAY);
  if (!u.hostname || u.username || u.password) throw new Error(BAD_RELAY);
  if (u.protocol === 'http:' && !isLoopback(u.hostname)) throw new Error(RELAY_NOT_SECURE);
  if (full.includes('?') || full.includes('#')) throw new Error(RELAY_BAD_PATH);
  let path = u.pathname.replace(/\/+$/, '');
  if (path === '') path = API_PATH;
  if (!path.endsWith(API_PATH) || path.includes('//')) throw new Error(RELAY_BAD_PATH);
  return `${u.protocol}//${u.host}${path}`;
}

/**
 * Whether a stored value is a relay base as parseRelay gives it.
 * @param {unknown} v
 * @returns {v is string}
 */
export function isRelayBase(v) {
  if (typeof v !== 'string') return false;
  try {
    return parseRelay(v) === v;
  } catch {
    return false;
  }
}

/**
 * The relay of a stored desk (a head entry or a member record); the build's when it names none
 * or a damaged one.
 * @param {unknown} record
 * @param {string} fallback the build's relay base
 */
export function deskRelay(record, fallback) {
  return isObject(record) && isRelayBase(record.relay) ? record.relay : fallback;
}

/**
 * The relay's site: its base without the final /api/desk, a path prefix kept.
 * @param {string} base
 */
export function relaySite(base) {
  return base.endsWith(API_PATH) ? base.slice(0, -API_PATH.length) : base;
}

/** @param {string} base */
export function relayOrigin(base) {
  try {
    return new URL(base).origin;
  } catch {
    return '';
  }
}

/** @param {string} base */
export function relayHost(base) {
  try {
    return new URL(base).host;
  } catch {
    return base;
  }
}

/**
 * The relay an invite link names (its site + /api/desk), or null for a bare invite. A link
 * whose relay is not https (or http on loopback) is refused with LINK_NOT_SECURE.
 * @param {unknown} text the pasted text
 * @returns {string|null}
 */
export function linkRelay(text) {
  const t = typeof text === 'string' ? text.trim() : '';
  const at = t.indexOf(INVITE_PATH);
  if (at <= 0) return null;
  const site = t.slice(0, at);
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(site)) return null;
  try {
    return parseRelay(site + API_PATH);
  } catch {
    throw new Error(LINK_NOT_SECURE);
  }
}

/** The start card's relay field: the relay of the last desk started here. */
export const LAST_RELAY = 'lumora.relay.last';
/** A start that waits for the page to reload with a newly allowed relay. */
export const PENDING_START = 'lumora.relay.pending';
/** A pending start older than this is dropped, not run. */
export const PENDING_MS = 120000;

/**
 * The relay the start card shows first.
 * @param {{ get: (key: string, fallback: any) => any }} store
 * @param {string} fallback the build's relay base
 */
export function lastRelay(store, fallback) {
  const v = store.get(LAST_RELAY, null);
  return isRelayBase(v) ? v : fallback;
}

/**
 * The start to run after a reload, if one is waiting and fresh; it is taken out of the store.
 * @param {{ get: (key: string, fallback: any) => any, remove: (key: string) => void }} store
 * @param {number} now
 * @returns {{ name: string, relay: string }|null}
 */
export function takePendingStart(store, now) {
  const p = store.get(PENDING_START, null);
  if (p === null) return null;
  store.remove(PENDING_START);
  if (!isObject(p) || typeof p.name !== 'string' || !isRelayBase(p.relay)) return null;
  if (typeof p.at !== 'number' || !(now - p.at >= 0 && now - p.at < PENDING_MS)) return null;
  return { name: p.name, relay: p.relay };
}
