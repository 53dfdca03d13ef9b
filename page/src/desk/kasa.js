// Keys and sealing: desk codes, the channel and seal key derived from them, sealed envelopes,
// signatures, head and trader keys, invites, wrapped desk codes and the head key backup.
// Every byte written here is read by other parties (other screens, the Halvik add-on), so the
// formats are fixed. Only Web Crypto is used, so the module runs the same in the web view and
// under Node.

import { fileSlug } from './signal.js';
import { isRelayBase } from './desk-relay.js';
import { cleanString } from './util.js';

/**
 * @typedef {{ channel: string, seal: CryptoKey }} DeskKeys
 * @typedef {{ v: number, n: string, c: string }} Envelope
 * @typedef {{ p: string, s?: string, m?: string, k?: string }} Inner
 * @typedef {{ q: any, ts: any, ev: { t: string, [more: string]: any }, head: boolean,
 *             signer: string|null, channel: string }} Opened
 * @typedef {{ privateJwk: JsonWebKey, publicKey: string }} KeyPair
 * @typedef {{ sign: KeyPair, box: KeyPair }} MemberKeys
 * @typedef {{ id: string, n: string, c: string }} WrappedEntry
 * @typedef {{ e: string, to: WrappedEntry[] }} WrappedSet
 * @typedef {{ name: string, code: string, publicKey: string, privateJwk: any, relay?: string }} HeadBackup
 */

export const PREFIX = 'LMR1';
export const BAD_INVITE = 'This invite link is incomplete. Ask the head of desk for a new one.';
export const BAD_BACKUP = 'This file is not a Lumora head key backup.';
export const BACKUP_KIND = 'tarvel-lumora-head';
export const INVITE_PATH = '/lab/desk-live#join=';

const CHANNEL_LABEL = 'tarvel-desk/channel';
const SEAL_LABEL = 'tarvel-desk/seal';
const MOVE_LABEL = 'tarvel-desk/move:';

const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
const ECDSA_SHA256 = { name: 'ECDSA', hash: 'SHA-256' };
const ECDH = { name: 'ECDH', namedCurve: 'P-256' };

const encoder = new TextEncoder();
// fatal: a damaged text must not open as a repaired one; the BOM is kept so it is refused by JSON
const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

const subtle = () => globalThis.crypto.subtle;

/** @param {number} n */
function randomBytes(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

// ---------------------------------------------------------------------------------------------
// Encodings

const HEX = '0123456789abcdef';
const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64URL = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

/** @param {string} alphabet */
function decodeTable(alphabet) {
  const table = new Int8Array(128).fill(-1);
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
}
const B64_TABLE = decodeTable(B64);
const B64URL_TABLE = decodeTable(B64URL);
const HEX_TABLE = decodeTable(HEX);

/** @param {Uint8Array|ArrayBuffer} data */
function bytesOf(data) {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/**
 * Lower-case hex, two digits a byte.
 * @param {Uint8Array|ArrayBuffer} data
 * @returns {string}
 */
export function hex(data) {
  const bytes = bytesOf(data);
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += HEX[bytes[i] >> 4] + HEX[bytes[i] & 15];
  return out;
}

/**
 * Reads lower-case hex; null for anything else (odd length, upper case, other characters).
 * @param {unknown} text
 * @returns {Uint8Array<ArrayBuffer>|null}
 */
export function fromHex(text) {
  if (typeof text !== 'string' || text.length % 2 !== 0) return null;
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) {
    const a = text.charCodeAt(2 * i);
    const b = text.charCodeAt(2 * i + 1);
    const hi = a < 128 ? HEX_TABLE[a] : -1;
    const lo = b < 128 ? HEX_TABLE[b] : -1;
    if (hi < 0 || lo < 0) return null;
    out[i] = (hi << 4) | lo;
  }
  return out;
}

/**
 * @param {Uint8Array} bytes
 * @param {string} alphabet
 * @param {boolean} pad
 */
function encode64(bytes, alphabet, pad) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[n >> 18] + alphabet[(n >> 12) & 63] + alphabet[(n >> 6) & 63] + alphabet[n & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += alphabet[n >> 18] + alphabet[(n >> 12) & 63] + (pad ? '==' : '');
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[n >> 18] + alphabet[(n >> 12) & 63] + alphabet[(n >> 6) & 63] + (pad ? '=' : '');
  }
  return out;
}

/**
 * Decodes `len` characters of `text` (no padding among them).
 * @param {string} text
 * @param {number} len
 * @param {Int8Array} table
 * @returns {Uint8Array<ArrayBuffer>|null}
 */
function decode64(text, len, table) {
  if (len % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((len * 3) / 4));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < len; i++) {
    const ch = text.charCodeAt(i);
    const v = ch < 128 ? table[ch] : -1;
    if (v < 0) return null;
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 255;
    }
  }
  return out;
}

/**
 * Standard base64 with "=" padding.
 * @param {Uint8Array|ArrayBuffer} data
 * @returns {string}
 */
export function base64(data) {
  return encode64(bytesOf(data), B64, true);
}

/**
 * Reads standard padded base64; null when the text is not exactly that.
 * @param {unknown} text
 * @returns {Uint8Array<ArrayBuffer>|null}
 */
export function fromBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0) return null;
  let len = text.length;
  if (len > 0 && text.charCodeAt(len - 1) === 61) len--;
  if (len > 0 && text.charCodeAt(len - 1) === 61) len--;
  return decode64(text, len, B64_TABLE);
}

/**
 * Base64url without padding.
 * @param {Uint8Array|ArrayBuffer} data
 * @returns {string}
 */
export function b64url(data) {
  return encode64(bytesOf(data), B64URL, false);
}

/**
 * Reads unpadded base64url; null when it does not decode (a length of 4n+1, other characters).
 * @param {unknown} text
 * @returns {Uint8Array<ArrayBuffer>|null}
 */
export function fromB64url(text) {
  if (typeof text !== 'string') return null;
  return decode64(text, text.length, B64URL_TABLE);
}

// ---------------------------------------------------------------------------------------------
// Public points

// P-256: y^2 = x^3 - 3x + b over the prime field p. Some engines (WebKitGTK among them) import
// a point off the curve, or all zeros, and derive from it, so every point is checked here
// before any engine sees it.
const P256_P = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffffn;
const P256_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

/** @param {Uint8Array} bytes */
function bigOf(bytes) {
  let n = 0n;
  for (let i = 0; i < bytes.length; i++) n = (n << 8n) | BigInt(bytes[i]);
  return n;
}

/**
 * Whether raw bytes are an uncompressed point on P-256: 0x04, then X and Y, each below p,
 * with y^2 = x^3 - 3x + b (mod p).
 * @param {unknown} raw
 * @returns {raw is Uint8Array}
 */
export function onCurve(raw) {
  if (!(raw instanceof Uint8Array) || raw.length !== 65 || raw[0] !== 4) return false;
  const x = bigOf(raw.subarray(1, 33));
  const y = bigOf(raw.subarray(33, 65));
  if (x >= P256_P || y >= P256_P) return false;
  const right = (((((x * x) % P256_P) * x) % P256_P) - 3n * x + P256_B) % P256_P;
  return (y * y) % P256_P === (right + P256_P) % P256_P;
}

/**
 * Whether a value is a key text that holds a point on P-256 (the raw uncompressed form).
 * @param {unknown} value
 * @returns {value is string}
 */
export function isPoint(value) {
  return isKey(value) && onCurve(fromB64url(value));
}

/**
 * A short fingerprint of a public key for comparing by voice: the first 8 bytes of the
 * SHA-256 of its raw point, as four groups of four hex digits ("1a2b 3c4d 5e6f 7a8b"). Taken
 * over the point rather than the text, so two spellings of one key read alike. Null for a
 * text that holds no point.
 * @param {unknown} publicKey
 * @returns {Promise<string|null>}
 */
export async function fingerprint(publicKey) {
  if (!isPoint(publicKey)) return null;
  const digest = hex(await subtle().digest('SHA-256', /** @type {Uint8Array<ArrayBuffer>} */ (fromB64url(publicKey))));
  return [0, 4, 8, 12].map((i) => digest.slice(i, i + 4)).join(' ');
}

// ---------------------------------------------------------------------------------------------
// Desk code and desk keys

/**
 * A new desk code: the prefix and 32 random bytes in hex.
 * @returns {string}
 */
export function newCode() {
  return PREFIX + hex(randomBytes(32));
}

/**
 * The 32-byte desk secret of a desk code. White space anywhere and upper case are forgiven,
 * because codes get pasted from mail and chat.
 * @param {unknown} code
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function parseCode(code) {
  if (typeof code === 'string') {
    const text = code.replace(/\s+/g, '').toLowerCase();
    const prefix = PREFIX.toLowerCase();
    if (text.length === prefix.length + 64 && text.startsWith(prefix)) {
      const secret = fromHex(text.slice(prefix.length));
      if (secret) return secret;
    }
  }
  throw new Error(BAD_INVITE);
}

/**
 * @param {Uint8Array<ArrayBuffer>} secret
 * @param {string} label
 */
async function hmac(secret, label) {
  const key = await subtle().importKey('raw', secret, { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  return new Uint8Array(await subtle().sign('HMAC', key, encoder.encode(label)));
}

/**
 * The channel (the relay's id for the desk) and the seal key of a desk code. The seal key is
 * not extractable: only the code itself is ever stored.
 * @param {unknown} code
 * @returns {Promise<DeskKeys>}
 */
export async function deskKeys(code) {
  const secret = parseCode(code);
  const [channelMac, sealMac] = await Promise.all([
    hmac(secret, CHANNEL_LABEL),
    hmac(secret, SEAL_LABEL),
  ]);
  const seal = await subtle().importKey('raw', sealMac, { name: 'AES-GCM' }, false, [
    'encrypt',
    'decrypt',
  ]);
  return { channel: hex(channelMac.subarray(0, 16)), seal };
}

// ---------------------------------------------------------------------------------------------
// Envelopes

/**
 * Seals an inner message for the desk's channel.
 * @param {DeskKeys} keys
 * @param {Inner} inner
 * @returns {Promise<Envelope>}
 */
export async function sealEnvelope(keys, inner) {
  const nonce = randomBytes(12);
  const plain = encoder.encode(JSON.stringify(inner));
  const sealed = await subtle().encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: encoder.encode(keys.channel), tagLength: 128 },
    keys.seal,
    plain,
  );
  return { v: 1, n: hex(nonce), c: base64(sealed) };
}

const NONCE = /^[0-9a-f]{24}$/;

/**
 * The inner message of an envelope, or null for anything that does not open: wrong shape,
 * another desk or channel, tampering, bad UTF-8, not JSON. Never throws.
 * @param {DeskKeys} keys
 * @param {unknown} env
 * @returns {Promise<Inner|null>}
 */
export async function openEnvelope(keys, env) {
  try {
    if (!env || typeof env !== 'object') return null;
    const { v, n, c } = /** @type {any} */ (env);
    if (v !== 1 || typeof n !== 'string' || !NONCE.test(n) || typeof c !== 'string') return null;
    const sealed = fromBase64(c);
    if (!sealed || sealed.length < 16) return null;
    const plain = await subtle().decrypt(
      { name: 'AES-GCM', iv: /** @type {Uint8Array<ArrayBuffer>} */ (fromHex(n)), additionalData: encoder.encode(keys.channel), tagLength: 128 },
      keys.seal,
      sealed,
    );
    const inner = JSON.parse(decoder.decode(plain));
    if (!inner || typeof inner !== 'object' || typeof inner.p !== 'string') return null;
    return inner;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Signatures

/** @param {any} jwk */
function cleanJwk(jwk) {
  // Only the members that make the key: stray key_ops or ext from another writer must not
  // stop a key from being read for the use it has here.
  return { kty: jwk.kty, crv: jwk.crv, x: jwk.x, y: jwk.y, d: jwk.d };
}

/**
 * The signature text (raw r|s, base64url) of a text under a private signing key.
 * @param {JsonWebKey} privateJwk
 * @param {string} text
 * @returns {Promise<string>}
 */
export async function signText(privateJwk, text) {
  const key = await subtle().importKey('jwk', cleanJwk(privateJwk), ECDSA, false, ['sign']);
  return b64url(await subtle().sign(ECDSA_SHA256, key, encoder.encode(text)));
}

/**
 * Imported public keys by key text, failed imports (null) included, so each text is imported
 * once for the life of the page. While an import runs its promise is stored, so concurrent
 * checks share it; once done the key itself replaces it, sparing a wait per record.
 * @type {Map<string, CryptoKey|null|Promise<CryptoKey|null>>}
 */
const publicKeys = new Map();

/** @param {string} text */
function publicKeyOf(text) {
  const known = publicKeys.get(text);
  if (known !== undefined) return known;
  const raw = fromB64url(text);
  if (!onCurve(raw)) {
    publicKeys.set(text, null);
    return null;
  }
  const pending = subtle()
    .importKey('raw', raw, ECDSA, false, ['verify'])
    .catch(() => null)
    .then((key) => {
      publicKeys.set(text, key);
      return key;
    });
  publicKeys.set(text, pending);
  return pending;
}

/**
 * True when `sig` is a valid signature text of `text` under the key text `publicKey`; false for
 * everything else. Never throws.
 * @param {unknown} publicKey
 * @param {unknown} text
 * @param {unknown} sig
 * @returns {Promise<boolean>}
 */
export async function verifyText(publicKey, text, sig) {
  try {
    if (typeof publicKey !== 'string' || typeof text !== 'string' || typeof sig !== 'string') {
      return false;
    }
    const known = publicKeyOf(publicKey);
    const key = known instanceof Promise ? await known : known;
    if (!key) return false;
    const raw = fromB64url(sig);
    if (!raw || raw.length !== 64) return false;
    return await subtle().verify(ECDSA_SHA256, key, raw, encoder.encode(text));
  } catch {
    return false;
  }
}

const KEY_TEXT = /^[A-Za-z0-9_-]{80,100}$/;

/**
 * Whether a value is a key text: 80 to 100 base64url characters.
 * @param {unknown} value
 * @returns {value is string}
 */
export function isKey(value) {
  return typeof value === 'string' && KEY_TEXT.test(value);
}

// ---------------------------------------------------------------------------------------------
// Events and records

/**
 * The envelope of an event payload: signed with the head key when given, otherwise with the
 * trader's key pair when given, otherwise unsigned.
 * @param {DeskKeys} keys
 * @param {object} payload
 * @param {JsonWebKey|null} [privateJwk]
 * @param {KeyPair|null} [member]
 * @returns {Promise<Envelope>}
 */
export async function sealEvent(keys, payload, privateJwk, member) {
  const p = JSON.stringify(payload);
  if (typeof p !== 'string') throw new Error('This event cannot be written.');
  /** @type {Inner} */
  let inner;
  if (privateJwk) inner = { p, s: await signText(privateJwk, p) };
  else if (member) inner = { p, m: await signText(member.privateJwk, p), k: member.publicKey };
  else inner = { p };
  return sealEnvelope(keys, inner);
}

/**
 * Opens a relay record `{ q, ts, e }`: the event, whether the head signed it, which trader
 * key signed it, and the channel it opened on (an envelope opens only on the channel it was
 * sealed for). Null when it does not open. Never throws.
 * @param {DeskKeys} keys
 * @param {unknown} publicKey the desk's head public key
 * @param {unknown} rec
 * @returns {Promise<Opened|null>}
 */
export async function openRecord(keys, publicKey, rec) {
  try {
    if (!rec || typeof rec !== 'object') return null;
    const r = /** @type {any} */ (rec);
    const inner = await openEnvelope(keys, r.e);
    if (!inner) return null;
    const ev = JSON.parse(inner.p);
    if (!ev || typeof ev !== 'object' || Array.isArray(ev) || typeof ev.t !== 'string') return null;
    const { p, s, m, k } = inner;
    const checkHead = typeof s === 'string';
    const checkMember = typeof m === 'string' && isKey(k);
    let head = false;
    let member = false;
    // The two checks are independent; run them together only when both are there.
    if (checkHead && checkMember) {
      [head, member] = await Promise.all([verifyText(publicKey, p, s), verifyText(k, p, m)]);
    } else if (checkHead) head = await verifyText(publicKey, p, s);
    else if (checkMember) member = await verifyText(k, p, m);
    return {
      q: r.q, ts: r.ts, ev, head, signer: member ? /** @type {string} */ (k) : null,
      channel: keys.channel,
    };
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Head and trader keys

/** @param {CryptoKeyPair} pair */
async function exportPair(pair) {
  const [jwk, raw] = await Promise.all([
    subtle().exportKey('jwk', pair.privateKey),
    subtle().exportKey('raw', pair.publicKey),
  ]);
  return { privateJwk: /** @type {JsonWebKey} */ (cleanJwk(jwk)), publicKey: b64url(raw) };
}

/**
 * A new head key: an ECDSA P-256 pair, the private half as a JSON Web Key, the public half as a
 * key text.
 * @returns {Promise<KeyPair>}
 */
export async function newHeadKey() {
  const pair = /** @type {CryptoKeyPair} */ (
    await subtle().generateKey(ECDSA, true, ['sign', 'verify'])
  );
  return exportPair(pair);
}

/**
 * New trader keys: `sign` (ECDSA, like a head key) and `box` (ECDH, for wrapped desk codes).
 * @returns {Promise<MemberKeys>}
 */
export async function newMemberKeys() {
  const boxPair = /** @type {CryptoKeyPair} */ (
    await subtle().generateKey(ECDH, true, ['deriveBits'])
  );
  const box = await exportPair(boxPair);
  const sign = await newHeadKey();
  return { sign, box };
}

/**
 * A new trader id: 8 random bytes as 16 hex digits.
 * @returns {string}
 */
export function newTraderId() {
  return hex(randomBytes(8));
}

// ---------------------------------------------------------------------------------------------
// Invites

/**
 * The invite text: the desk code, ".", the head's public key text.
 * @param {string} code
 * @param {string} publicKey
 * @returns {string}
 */
export function inviteOf(code, publicKey) {
  return code + '.' + publicKey;
}

/**
 * The invite link for a site origin and an invite text; the invite rides in the fragment, which
 * a browser never sends to a server.
 * @param {string} site
 * @param {string} invite
 * @returns {string}
 */
export function inviteLink(site, invite) {
  return site + INVITE_PATH + invite;
}

/**
 * The invite in a pasted text: everything after the first "join=", or the whole trimmed text.
 * @param {unknown} text
 * @returns {string}
 */
export function pastedInvite(text) {
  const t = typeof text === 'string' ? text.trim() : '';
  const at = t.indexOf('join=');
  return at < 0 ? t : t.slice(at + 'join='.length);
}

/**
 * The desk code and head public key of an invite, as written. Fields after the second are
 * ignored, so a trader's Halvik desk link reads too.
 * @param {unknown} text
 * @returns {{ code: string, publicKey: string }}
 */
export function parseInvite(text) {
  if (typeof text !== 'string') throw new Error(BAD_INVITE);
  const [code, publicKey] = text.trim().split('.');
  parseCode(code);
  // A key text that holds no point could never check a head signature.
  if (!isPoint(publicKey)) throw new Error(BAD_INVITE);
  return { code, publicKey };
}

// ---------------------------------------------------------------------------------------------
// Wrapped desk codes

const ZERO_SALT = new Uint8Array(32);

/**
 * The AES key one trader's entry is sealed with: HKDF over the ECDH shared secret, bound to the
 * trader id, so each (sender key, receiver key, id) has its own key.
 * @param {CryptoKey} privateKey
 * @param {CryptoKey} publicKey
 * @param {string} id
 * @param {KeyUsage} use
 */
async function wrappingKey(privateKey, publicKey, id, use) {
  const shared = await subtle().deriveBits({ name: 'ECDH', public: publicKey }, privateKey, 256);
  const base = await subtle().importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: ZERO_SALT, info: encoder.encode(MOVE_LABEL + id) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    [use],
  );
}

/** @param {unknown} text */
async function importBox(text) {
  const raw = fromB64url(text);
  if (!onCurve(raw)) throw new Error('not a point');
  return subtle().importKey('raw', raw, ECDH, false, []);
}

/**
 * Wraps a desk code for each trader (each with `id` and `box`, the ECDH key of its join), in the
 * order given, under one one-time key pair made for this set. Fails whole when any trader's box
 * is not a P-256 point, so no part of a move goes out half made.
 * @param {string} code
 * @param {{ id: string, box: string }[]} people
 * @returns {Promise<WrappedSet>}
 */
export async function wrapCode(code, people) {
  parseCode(code);
  const boxes = await Promise.all(
    people.map(async (person) => {
      if (typeof person?.id !== 'string') throw new Error('a trader on the desk has no valid id');
      try {
        return await importBox(person.box);
      } catch {
        throw new Error(`the key-exchange key of trader ${person.id} is not valid`);
      }
    }),
  );
  // the one-time private half never leaves this call; its public half exports regardless
  const pair = /** @type {CryptoKeyPair} */ (
    await subtle().generateKey(ECDH, false, ['deriveBits'])
  );
  const plain = encoder.encode(code);
  const to = await Promise.all(
    people.map(async ({ id }, i) => {
      const nonce = randomBytes(12);
      const key = await wrappingKey(pair.privateKey, boxes[i], id, 'encrypt');
      const sealed = await subtle().encrypt({ name: 'AES-GCM', iv: nonce, tagLength: 128 }, key, plain);
      return { id, n: hex(nonce), c: base64(sealed) };
    }),
  );
  const e = b64url(await subtle().exportKey('raw', pair.publicKey));
  return { e, to };
}

/**
 * The desk code an entry holds for trader `id`, opened with the trader's ECDH private key and
 * the set's one-time key `e`; null when it was not made for this key and id or holds no desk
 * code. Never throws.
 * @param {unknown} boxPrivateJwk
 * @param {unknown} id
 * @param {unknown} e
 * @param {unknown} entry
 * @returns {Promise<string|null>}
 */
export async function unwrapCode(boxPrivateJwk, id, e, entry) {
  try {
    if (!boxPrivateJwk || typeof boxPrivateJwk !== 'object' || typeof id !== 'string') return null;
    if (!entry || typeof entry !== 'object') return null;
    const { n, c } = /** @type {any} */ (entry);
    if (typeof n !== 'string' || !NONCE.test(n)) return null;
    const sealed = fromBase64(c);
    if (!sealed || sealed.length < 16) return null;
    const privateKey = await subtle().importKey('jwk', cleanJwk(boxPrivateJwk), ECDH, false, [
      'deriveBits',
    ]);
    const key = await wrappingKey(privateKey, await importBox(e), id, 'decrypt');
    const plain = await subtle().decrypt(
      { name: 'AES-GCM', iv: /** @type {Uint8Array<ArrayBuffer>} */ (fromHex(n)), tagLength: 128 },
      key,
      sealed,
    );
    const code = decoder.decode(plain);
    parseCode(code);
    return code;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Head key backup

/**
 * The text of the head key backup file: one-space indent, members in their fixed order, no line
 * end after the closing brace.
 * @param {HeadBackup} head
 * @returns {string}
 */
export function backupText(head) {
  const { name, code, publicKey, privateJwk, relay } = head;
  // the desk's relay last, and only when it names one: older readers skip it
  const file = { kind: BACKUP_KIND, name, code, publicKey, privateJwk, ...(typeof relay === 'string' && relay ? { relay } : {}) };
  return JSON.stringify(file, null, 1);
}

/**
 * The file name offered for a desk's head key backup.
 * @param {unknown} name the desk name
 * @returns {string}
 */
export function backupName(name) {
  return 'lumora-head-key-' + fileSlug(/** @type {string} */ (name)) + '.json';
}

/**
 * Reads a head key backup file's text: the head entry it holds and the channel of its code.
 * Fails with the backup message for anything that is not one, a private key that is not the
 * pair of its public key included: stored, such a key would leave a console that cannot sign.
 * @param {unknown} text
 * @returns {Promise<HeadBackup & { channel: string }>}
 */
export async function readBackup(text) {
  if (typeof text !== 'string') throw new Error(BAD_BACKUP);
  /** @type {any} */
  let file;
  try {
    file = JSON.parse(text);
  } catch {
    throw new Error(BAD_BACKUP);
  }
  if (!file || typeof file !== 'object' || Array.isArray(file)) throw new Error(BAD_BACKUP);
  const { kind, name, code, publicKey, privateJwk, relay } = file;
  if (kind !== BACKUP_KIND || typeof code !== 'string' || !isKey(publicKey)) {
    throw new Error(BAD_BACKUP);
  }
  if (relay !== undefined && !isRelayBase(relay)) {
    throw new Error(BAD_BACKUP);
  }
  /** @type {DeskKeys} */
  let keys;
  try {
    parseInvite(inviteOf(code, publicKey));
    keys = await deskKeys(code);
  } catch {
    throw new Error(BAD_BACKUP);
  }
  let paired = false;
  try {
    const probe = 'lumora head key check';
    paired = await verifyText(publicKey, probe, await signText(privateJwk, probe));
  } catch {
    paired = false;
  }
  if (!paired) throw new Error(BAD_BACKUP);
  return {
    // Cut like a desk name: it becomes the window title and the start view's label.
    name: typeof name === 'string' ? cleanString(name, 40) : '',
    code,
    publicKey,
    privateJwk,
    ...(relay !== undefined ? { relay } : {}),
    channel: keys.channel,
  };
}
