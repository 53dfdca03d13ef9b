// Desk codes, desk keys, envelopes, signatures, sealing events and opening records.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import {
  PREFIX,
  BAD_INVITE,
  hex,
  fromHex,
  base64,
  fromBase64,
  b64url,
  fromB64url,
  newCode,
  parseCode,
  deskKeys,
  sealEnvelope,
  openEnvelope,
  signText,
  verifyText,
  isKey,
  sealEvent,
  openRecord,
  newHeadKey,
} from '../../page/src/desk/kasa.js';

const ZEROS = 'LMR1' + '0'.repeat(64);
const COUNTING = 'LMR1' + '0123456789abcdef'.repeat(4);
// An unsigned rule-hit report as the Halvik add-on posts it, sealed under ZEROS.
const GUARD_ENV = {
  v: 1,
  n: '000102030405060708090a0b',
  c: 'W+OtTTaOBoYwkendySkNc8gkTnc6/eEoQF3RGsomIFKdCKteha+agGi91/j6N0FcbOOmN2gYvSGRRh7vtpZbcchPSAvQO2H+gYLg4VSqb0AwC9suVaMm2va2iaO0Uj7KkIaZ/njQ4AMVWBWKs1dex6F0rg4f3IuE0HC0XF+5Xb3xBO7B+nw13MknI5IyXv42',
};
const GUARD_P =
  '{"t":"guard","by":"0123456789abcdef","rule":"Max lot","symbol":"EURUSD","lot":2,"action":"closed"}';

/** Seals raw plaintext bytes the way an envelope is sealed, for contents sealEnvelope won't make. */
async function sealBytes(keys, bytes) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const c = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: new TextEncoder().encode(keys.channel) },
    keys.seal,
    bytes,
  );
  return { v: 1, n: hex(iv), c: base64(c) };
}
const sealText = (keys, text) => sealBytes(keys, new TextEncoder().encode(text));

/** Raw r|s (64 bytes) to DER. */
function toDer(raw) {
  const int = (b) => {
    let i = 0;
    while (i < b.length - 1 && b[i] === 0) i++;
    b = b.subarray(i);
    if (b[0] & 0x80) b = Uint8Array.of(0, ...b);
    return [2, b.length, ...b];
  };
  const body = [...int(raw.subarray(0, 32)), ...int(raw.subarray(32))];
  return Uint8Array.of(0x30, body.length, ...body);
}

describe('fixed vectors', () => {
  test('channels of two desk codes', async () => {
    assert.equal((await deskKeys(ZEROS)).channel, '009f7d4f61d5e9b5cd4b72ac32bb3c13');
    assert.equal((await deskKeys(COUNTING)).channel, '0651f633558a2b2283970f2ad46b23bb');
  });

  test('an outside add-on\'s guard report opens under the zeros code', async () => {
    const keys = await deskKeys(ZEROS);
    assert.deepEqual(await openEnvelope(keys, GUARD_ENV), { p: GUARD_P });
    const rec = await openRecord(keys, null, { q: 7, ts: 1700000000000, e: GUARD_ENV });
    assert.deepEqual(rec, {
      q: 7,
      ts: 1700000000000,
      ev: { t: 'guard', by: '0123456789abcdef', rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' },
      head: false,
      signer: null,
      channel: '009f7d4f61d5e9b5cd4b72ac32bb3c13',
    });
    assert.equal(await openEnvelope(await deskKeys(COUNTING), GUARD_ENV), null);
  });
});

describe('encodings', () => {
  test('match the RFC 4648 encodings for every length and byte', () => {
    for (let len = 0; len < 70; len++) {
      const bytes = new Uint8Array(nodeCrypto.randomBytes(len));
      const buf = Buffer.from(bytes);
      assert.equal(hex(bytes), buf.toString('hex'));
      assert.equal(base64(bytes), buf.toString('base64'));
      assert.equal(b64url(bytes), buf.toString('base64url'));
      assert.deepEqual(fromHex(hex(bytes)), bytes);
      assert.deepEqual(fromBase64(base64(bytes)), bytes);
      assert.deepEqual(fromB64url(b64url(bytes)), bytes);
    }
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    assert.equal(base64(all), Buffer.from(all).toString('base64'));
    assert.equal(b64url(all.buffer), Buffer.from(all).toString('base64url'));
  });

  test('refuse texts outside their form', () => {
    const cases = [
      [fromHex, 'ABCD'],
      [fromHex, 'abc'],
      [fromHex, 'zz'],
      [fromHex, 12],
      [fromBase64, 'AAA'], // padding missing
      [fromBase64, 'AA-_'], // url alphabet
      [fromBase64, 'A==='],
      [fromBase64, 'AA=A'],
      [fromBase64, 'AAAA\n'],
      [fromBase64, null],
      [fromB64url, 'AAAAA'], // 4n+1 characters
      [fromB64url, 'AA+/'],
      [fromB64url, 'AA=='],
      [fromB64url, 'AAé'],
      [fromB64url, undefined],
    ];
    for (const [fn, text] of cases) assert.equal(fn(text), null, `${fn.name}(${JSON.stringify(text)})`);
  });
});

describe('desk codes', () => {
  test('a new code is the prefix and 64 lower-case hex digits, never repeated', () => {
    const a = newCode();
    assert.match(a, /^LMR1[0-9a-f]{64}$/);
    assert.ok(a.startsWith(PREFIX));
    assert.notEqual(newCode(), a);
    assert.deepEqual(parseCode(a), fromHex(a.slice(4)));
  });

  test('pasted in upper case, with spaces or across lines, reads as the same desk', async () => {
    const base = await deskKeys(COUNTING);
    const env = await sealEvent(base, { t: 'mark' });
    const forms = [
      COUNTING.toUpperCase(),
      '  ' + COUNTING + '\n',
      COUNTING.slice(0, 20) + ' \t' + COUNTING.slice(20, 40) + '\r\n' + COUNTING.slice(40),
      COUNTING.replace(/(.{8})/g, '$1\u00a0'),
    ];
    for (const form of forms) {
      assert.deepEqual(parseCode(form), parseCode(COUNTING));
      const keys = await deskKeys(form);
      assert.equal(keys.channel, base.channel);
      assert.deepEqual(await openEnvelope(keys, env), { p: '{"t":"mark"}' });
    }
  });

  test('anything else fails with the incomplete-invite message', async () => {
    const bad = [
      'LMR1' + '0'.repeat(63),
      'LMR1' + '0'.repeat(65),
      'LMR2' + '0'.repeat(64),
      'LMR' + '0'.repeat(65),
      'LMR1' + '0'.repeat(63) + 'g',
      'LMR1' + '0'.repeat(63) + '-',
      '0'.repeat(68),
      '',
      null,
      undefined,
      42,
      { code: ZEROS },
    ];
    for (const code of bad) {
      assert.throws(() => parseCode(code), { message: BAD_INVITE }, JSON.stringify(code));
      await assert.rejects(deskKeys(code), { message: BAD_INVITE });
    }
  });
});

describe('sealing and opening', () => {
  let keys, other, head, trader, stranger;
  before(async () => {
    keys = await deskKeys(ZEROS);
    other = await deskKeys(COUNTING);
    [head, trader, stranger] = await Promise.all([newHeadKey(), newHeadKey(), newHeadKey()]);
  });

  test('events open to the same payload with head and signer set by who signed', async () => {
    const payload = { t: 'send', signal: 'risk', items: [{ id: 's1', person: '0123456789abcdef' }], note: 'é€😀' };
    const cases = [
      ['head', head.privateJwk, null, true, null],
      ['trader', null, trader, false, () => trader.publicKey],
      ['head key wins over a member pair', head.privateJwk, trader, true, null],
      ['unsigned', null, null, false, null],
    ];
    for (const [what, jwk, member, wantHead, wantSigner] of cases) {
      const env = await sealEvent(keys, payload, jwk, member);
      assert.deepEqual(Object.keys(env), ['v', 'n', 'c'], what);
      const rec = await openRecord(keys, head.publicKey, { q: 3, ts: 99, e: env });
      assert.deepEqual(rec, { q: 3, ts: 99, ev: payload, head: wantHead, signer: wantSigner && wantSigner(),
        channel: keys.channel }, what);
    }
  });

  test('the inner message keeps its member order and carries p as compact text', async () => {
    const payload = { t: 'mark', id: 's4', what: 'seen' };
    const inner = (env) => openEnvelope(keys, env);
    const signed = await inner(await sealEvent(keys, payload, head.privateJwk));
    assert.deepEqual(Object.keys(signed), ['p', 's']);
    assert.equal(signed.p, '{"t":"mark","id":"s4","what":"seen"}');
    assert.match(signed.s, /^[A-Za-z0-9_-]{86}$/);
    const traded = await inner(await sealEvent(keys, payload, null, trader));
    assert.deepEqual(Object.keys(traded), ['p', 'm', 'k']);
    assert.equal(traded.k, trader.publicKey);
    assert.deepEqual(Object.keys(await inner(await sealEvent(keys, payload))), ['p']);
  });

  test('the envelope decrypts with AES-256-GCM, the channel text as AAD and the tag last', async () => {
    const env = await sealEnvelope(keys, { p: '{"t":"x"}' });
    const secret = Buffer.alloc(32);
    const sealKey = nodeCrypto.createHmac('sha256', secret).update('tarvel-desk/seal').digest();
    const c = Buffer.from(env.c, 'base64');
    const d = nodeCrypto.createDecipheriv('aes-256-gcm', sealKey, Buffer.from(env.n, 'hex'));
    d.setAAD(Buffer.from(keys.channel, 'ascii'));
    d.setAuthTag(c.subarray(c.length - 16));
    const plain = Buffer.concat([d.update(c.subarray(0, c.length - 16)), d.final()]);
    assert.equal(plain.toString('utf8'), '{"p":"{\\"t\\":\\"x\\"}"}');
  });

  test('sealing the same event twice gives two envelopes that both open', async () => {
    const a = await sealEvent(keys, { t: 'board' }, head.privateJwk);
    const b = await sealEvent(keys, { t: 'board' }, head.privateJwk);
    assert.notEqual(a.n, b.n);
    assert.notEqual(a.c, b.c);
    assert.deepEqual((await openEnvelope(keys, a)).p, (await openEnvelope(keys, b)).p);
  });

  test('signatures are checked against p exactly as it travels', async () => {
    const p = '{ "t": "mark",  "id":"s1" }';
    const s = await signText(head.privateJwk, p);
    const rec = await openRecord(keys, head.publicKey, { q: 1, ts: 2, e: await sealEnvelope(keys, { p, s }) });
    assert.equal(rec.head, true);
    assert.deepEqual(rec.ev, { t: 'mark', id: 's1' });
    // the same event written compactly is another text, and the signature does not cover it
    const moved = await sealEnvelope(keys, { p: JSON.stringify(rec.ev), s });
    assert.equal((await openRecord(keys, head.publicKey, { q: 1, ts: 2, e: moved })).head, false);
  });

  test('head and trader checks are independent', async () => {
    const p = '{"t":"join","id":"0123456789abcdef"}';
    const sHead = await signText(head.privateJwk, p);
    const sTrader = await signText(trader.privateJwk, p);
    const sStranger = await signText(stranger.privateJwk, p);
    const cases = [
      ['both verify', { p, s: sHead, m: sTrader, k: trader.publicKey }, true, trader.publicKey],
      ['head signature by someone else', { p, s: sStranger }, false, null],
      ['head signature under a trader key', { p, s: sTrader }, false, null],
      ['trader signature by another key', { p, m: sStranger, k: trader.publicKey }, false, null],
      ['trader key cut to 79 characters', { p, m: sTrader, k: trader.publicKey.slice(0, 79) }, false, null],
      ['trader signature without key', { p, m: sTrader }, false, null],
      ['signatures that are not texts', { p, s: 1, m: [sTrader], k: trader.publicKey }, false, null],
      ['bad head signature, good trader signature', { p, s: sStranger, m: sTrader, k: trader.publicKey }, false, trader.publicKey],
    ];
    for (const [what, inner, wantHead, wantSigner] of cases) {
      const rec = await openRecord(keys, head.publicKey, { q: 5, ts: 6, e: await sealEnvelope(keys, inner) });
      assert.ok(rec, what);
      assert.equal(rec.head, wantHead, what);
      assert.equal(rec.signer, wantSigner, what);
    }
    // a head key that is no key text leaves head false without failing
    for (const pk of [null, undefined, 42, '', 'short', stranger.publicKey]) {
      const rec = await openRecord(keys, pk, { q: 1, ts: 1, e: await sealEnvelope(keys, { p, s: sHead }) });
      assert.equal(rec.head, false);
    }
  });

  test('envelopes that are malformed, foreign or cross-channel open to nothing', async () => {
    const good = await sealEvent(keys, { t: 'mark' });
    const cases = [
      ['v as text', { ...good, v: '1' }],
      ['v 2', { ...good, v: 2 }],
      ['v missing', { n: good.n, c: good.c }],
      ['n upper case', { ...good, n: good.n.toUpperCase().replace(/^./, 'A') }],
      ['n 22 digits', { ...good, n: good.n.slice(0, 22) }],
      ['n 26 digits', { ...good, n: good.n + '00' }],
      ['n not a text', { ...good, n: 5 }],
      ['c a number', { ...good, c: 12345 }],
      ['c not base64', { ...good, c: good.c.replace(/.$/, '*') }],
      ['c cut short', { ...good, c: base64(fromBase64(good.c).subarray(0, 10)) }],
      ['c empty', { ...good, c: '' }],
      ['another nonce', { ...good, n: '0'.repeat(24) }],
      ['null', null],
      ['a text', JSON.stringify(good)],
      ['an array', [1, good.n, good.c]],
      ['a number', 1],
    ];
    for (const [what, env] of cases) {
      assert.equal(await openEnvelope(keys, env), null, what);
      assert.equal(await openRecord(keys, null, { q: 1, ts: 1, e: env }), null, what);
    }
    // another desk, and the same seal key on another channel (the AAD binds the channel)
    assert.equal(await openEnvelope(other, good), null);
    assert.equal(await openEnvelope({ channel: other.channel, seal: keys.seal }, good), null);
    assert.equal(await openEnvelope({ channel: keys.channel.toUpperCase(), seal: keys.seal }, good), null);
    const onOther = await sealEvent(other, { t: 'mark' });
    assert.equal(await openEnvelope(keys, onOther), null);
  });

  test('changing any bit of the ciphertext or tag opens to nothing', async () => {
    const env = await sealEvent(keys, { t: 'cancel', id: 's9' }, head.privateJwk);
    const bytes = fromBase64(env.c);
    for (let i = 0; i < bytes.length; i++) {
      const bent = bytes.slice();
      bent[i] ^= 1 << i % 8;
      assert.equal(await openEnvelope(keys, { ...env, c: base64(bent) }), null, `byte ${i}`);
    }
    assert.equal(await openEnvelope(keys, { ...env, c: base64(bytes.subarray(0, bytes.length - 1)) }), null);
  });

  test('contents that are not a well-formed inner message or event open to nothing', async () => {
    const texts = [
      ['not JSON', 'hello'],
      ['a JSON array', '[{"p":"{}"}]'],
      ['JSON null', 'null'],
      ['p missing', '{"s":"x"}'],
      ['p a number', '{"p":5}'],
      ['p an object', '{"p":{"t":"mark"}}'],
      ['p not JSON', '{"p":"{t:mark}"}'],
      ['p an array', '{"p":"[{\\"t\\":\\"mark\\"}]"}'],
      ['p null', '{"p":"null"}'],
      ['p a text', '{"p":"\\"mark\\""}'],
      ['p without t', '{"p":"{\\"id\\":\\"s1\\"}"}'],
      ['t a number', '{"p":"{\\"t\\":3}"}'],
      ['a byte order mark', '\ufeff{"p":"{\\"t\\":\\"mark\\"}"}'],
    ];
    for (const [what, text] of texts) {
      const env = await sealText(keys, text);
      assert.equal(await openRecord(keys, null, { q: 1, ts: 1, e: env }), null, what);
    }
    // invalid UTF-8 is refused, not repaired
    const bad = new TextEncoder().encode('{"p":"{\\"t\\":\\"mark\\",\\"x\\":\\"??\\"}"}');
    bad[bad.indexOf(63)] = 0xc3;
    bad[bad.indexOf(63)] = 0x28;
    assert.equal(await openEnvelope(keys, await sealBytes(keys, bad)), null);
    // well formed, for contrast: extra inner members are ignored
    const ok = await sealText(keys, '{"p":"{\\"t\\":\\"mark\\"}","x":1}');
    assert.deepEqual((await openRecord(keys, null, { q: 1, ts: 1, e: ok })).ev, { t: 'mark' });
  });

  test('records that are not records open to nothing', async () => {
    for (const rec of [null, undefined, 0, 'rec', [], {}, { q: 1, ts: 1 }, { e: null }, { e: 'x' }]) {
      assert.equal(await openRecord(keys, head.publicKey, rec), null);
    }
    assert.equal(await openRecord(null, head.publicKey, { q: 1, ts: 1, e: GUARD_ENV }), null);
    assert.equal(await openEnvelope(undefined, GUARD_ENV), null);
  });

  test('opening never throws, whatever it is given', async () => {
    const good = await sealEvent(keys, { t: 'mark', id: 's1' }, null, trader);
    const pick = (list) => list[Math.floor(Math.random() * list.length)];
    const junk = () =>
      pick([null, undefined, true, 0, -1, 1.5, NaN, '', 'x', [], {}, [null], { v: 1 }, Symbol('s'), () => 1, 10n]);
    const mutate = () => {
      const env = { ...good };
      const field = pick(['v', 'n', 'c', 'extra']);
      env[field] = Math.random() < 0.5 ? junk() : String(env[field] ?? '').slice(0, Math.floor(Math.random() * 30));
      return env;
    };
    for (let i = 0; i < 300; i++) {
      const e = Math.random() < 0.7 ? mutate() : junk();
      const rec = Math.random() < 0.8 ? { q: i, ts: i, e } : junk();
      // a mutation may leave the envelope whole (a cut that keeps every digit, an extra member)
      const opened = await openRecord(keys, pick([head.publicKey, junk()]), rec);
      if (opened !== null) assert.deepEqual(opened.ev, { t: 'mark', id: 's1' });
      const inner = await openEnvelope(pick([keys, junk()]), e);
      if (inner !== null) assert.equal(inner.p, '{"t":"mark","id":"s1"}');
    }
  });
});

describe('signatures', () => {
  let pair;
  before(async () => {
    pair = await newHeadKey();
  });

  test('are raw r|s in base64url and verify with any P-256 implementation', async () => {
    const text = 'answer: seen ✓';
    const sig = await signText(pair.privateJwk, text);
    assert.match(sig, /^[A-Za-z0-9_-]{86}$/);
    assert.equal(await verifyText(pair.publicKey, text, sig), true);
    const pub = nodeCrypto.createPublicKey({ key: { ...pair.privateJwk, d: undefined }, format: 'jwk' });
    assert.equal(
      nodeCrypto.verify('sha256', Buffer.from(text), { key: pub, dsaEncoding: 'ieee-p1363' }, fromB64url(sig)),
      true,
    );
    // and a signature made elsewhere verifies here
    const priv = nodeCrypto.createPrivateKey({ key: pair.privateJwk, format: 'jwk' });
    const outside = nodeCrypto.sign('sha256', Buffer.from(text), { key: priv, dsaEncoding: 'ieee-p1363' });
    assert.equal(await verifyText(pair.publicKey, text, b64url(outside)), true);
  });

  test('everything but a valid raw signature of that text under that key is false', async () => {
    const text = 'x';
    const sig = await signText(pair.privateJwk, text);
    const raw = fromB64url(sig);
    const cases = [
      ['DER form', pair.publicKey, text, b64url(toDer(raw))],
      ['cut to 63 bytes', pair.publicKey, text, b64url(raw.subarray(0, 63))],
      ['one byte more', pair.publicKey, text, b64url(Uint8Array.of(...raw, 0))],
      ['other text', pair.publicKey, 'y', sig],
      ['padded base64', pair.publicKey, text, Buffer.from(raw).toString('base64')],
      ['not base64url', pair.publicKey, text, '!'.repeat(86)],
      ['key not a point', b64url(Uint8Array.of(4, ...new Uint8Array(64))), text, sig],
      ['key compressed form', b64url(Uint8Array.of(2, ...fromB64url(pair.publicKey).subarray(1, 33))), text, sig],
      ['key garbage', 'garbage', text, sig],
      ['key not a text', null, text, sig],
      ['text not a text', pair.publicKey, 1, sig],
      ['signature not a text', pair.publicKey, text, raw],
      ['nothing', undefined, undefined, undefined],
    ];
    for (const [what, key, t, s] of cases) assert.equal(await verifyText(key, t, s), false, what);
  });

  test('a key text that is no P-256 point is never imported and fails every check', async () => {
    const notPoint = b64url(Uint8Array.of(4, ...new Uint8Array(64).fill(7)));
    assert.equal(isKey(notPoint), true);
    const subtle = globalThis.crypto.subtle;
    const real = subtle.importKey;
    let imports = 0;
    subtle.importKey = function (...args) {
      if (args[0] === 'raw' && args[2]?.name === 'ECDSA') imports++;
      return real.apply(this, args);
    };
    try {
      const sig = await signText(pair.privateJwk, 't');
      const results = await Promise.all(Array.from({ length: 5 }, () => verifyText(notPoint, 't', sig)));
      results.push(await verifyText(notPoint, 't', sig));
      assert.deepEqual(results, [false, false, false, false, false, false]);
      assert.equal(imports, 0);
      // a good key is imported once, however many checks use it
      const fresh = await newHeadKey();
      const freshSig = await signText(fresh.privateJwk, 't');
      for (let i = 0; i < 4; i++) assert.equal(await verifyText(fresh.publicKey, 't', freshSig), true);
      assert.equal(imports, 1);
    } finally {
      subtle.importKey = real;
    }
  });

  test('isKey takes 80 to 100 base64url characters', () => {
    const cases = [
      ['A'.repeat(80), true],
      ['_-'.repeat(50), true],
      ['A'.repeat(79), false],
      ['A'.repeat(101), false],
      ['A'.repeat(86) + '=', false],
      ['A'.repeat(85) + '+', false],
      [' ' + 'A'.repeat(86), false],
      [null, false],
      [['A'.repeat(87)], false],
    ];
    for (const [value, want] of cases) assert.equal(isKey(value), want, String(value));
  });

  test('a private key that cannot sign makes signing fail for the caller', async () => {
    await assert.rejects(signText({ kty: 'EC', crv: 'P-256' }, 'x'));
    const keys = await deskKeys(ZEROS);
    await assert.rejects(sealEvent(keys, { t: 'board' }, { kty: 'EC', crv: 'P-256', x: 'a', y: 'b', d: 'c' }));
  });
});
