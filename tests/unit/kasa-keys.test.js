// Head and trader keys, invites, wrapped desk codes and the head key backup.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import {
  BAD_INVITE,
  BAD_BACKUP,
  b64url,
  fromB64url,
  base64,
  fromBase64,
  isKey,
  newCode,
  deskKeys,
  signText,
  verifyText,
  newHeadKey,
  newMemberKeys,
  newTraderId,
  inviteOf,
  inviteLink,
  pastedInvite,
  parseInvite,
  wrapCode,
  unwrapCode,
  backupText,
  backupName,
  readBackup,
  onCurve,
  isPoint,
  fingerprint,
} from '../../page/src/desk/kasa.js';

const ZEROS = 'LMR1' + '0'.repeat(64);
const KEY = 'BHRNjKVHNIusfSpD7wAR--QjN58PBrCNTVUwdOasK5iwCcdeU-AKPJ8pYahUlF_UkWMLIBRQ1EVohplOCbLKYY0';

/** Wraps any plaintext for a trader the way the format says, with Node's own crypto. */
function wrapOutside(boxPublic, id, plaintext) {
  const eph = nodeCrypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const peer = nodeCrypto.createPublicKey({ key: rawToJwk(fromB64url(boxPublic)), format: 'jwk' });
  const shared = nodeCrypto.diffieHellman({ privateKey: eph.privateKey, publicKey: peer });
  const key = Buffer.from(nodeCrypto.hkdfSync('sha256', shared, Buffer.alloc(32), 'tarvel-desk/move:' + id, 32));
  const iv = nodeCrypto.randomBytes(12);
  const c = nodeCrypto.createCipheriv('aes-256-gcm', key, iv);
  const sealed = Buffer.concat([c.update(plaintext), c.final(), c.getAuthTag()]);
  const e = b64url(eph.publicKey.export({ format: 'der', type: 'spki' }).subarray(-65));
  return { e, entry: { id, n: iv.toString('hex'), c: sealed.toString('base64') } };
}

/** The key text of the point with the last bit of Y flipped: off the curve. */
function flipLastBit(key) {
  const raw = fromB64url(key);
  raw[64] ^= 1;
  return b64url(raw);
}

/** What Node's own crypto says of a raw point: it refuses points off the curve. */
function nodeTakes(raw) {
  try {
    nodeCrypto.createPublicKey({ key: rawToJwk(raw), format: 'jwk' });
    return true;
  } catch {
    return false;
  }
}

function rawToJwk(raw) {
  return { kty: 'EC', crv: 'P-256', x: b64url(raw.subarray(1, 33)), y: b64url(raw.subarray(33)) };
}

describe('making keys', () => {
  test('a head key is a P-256 signing pair: JWK private half, 87-character raw point public half', async () => {
    const head = await newHeadKey();
    assert.equal(head.publicKey.length, 87);
    assert.ok(isKey(head.publicKey));
    const raw = fromB64url(head.publicKey);
    assert.equal(raw.length, 65);
    assert.equal(raw[0], 4);
    const { kty, crv, x, y, d } = head.privateJwk;
    assert.deepEqual({ kty, crv }, { kty: 'EC', crv: 'P-256' });
    assert.equal(x, b64url(raw.subarray(1, 33)));
    assert.equal(y, b64url(raw.subarray(33)));
    assert.equal(fromB64url(d).length, 32);
    // keys live in the local store as JSON text and must sign after the round trip
    const stored = JSON.parse(JSON.stringify(head.privateJwk));
    assert.equal(await verifyText(head.publicKey, 'hi', await signText(stored, 'hi')), true);
    assert.notEqual((await newHeadKey()).publicKey, head.publicKey);
  });

  test('trader keys hold a signing pair and a separate key-exchange pair', async () => {
    const { sign, box } = await newMemberKeys();
    assert.ok(isKey(sign.publicKey));
    assert.equal(await verifyText(sign.publicKey, 'a', await signText(sign.privateJwk, 'a')), true);
    assert.equal(box.publicKey.length, 87);
    assert.equal(fromB64url(box.publicKey)[0], 4);
    assert.deepEqual([box.privateJwk.kty, box.privateJwk.crv], ['EC', 'P-256']);
    assert.notEqual(box.publicKey, sign.publicKey);
    // the ECDH private key matches its public point
    const pub = nodeCrypto.createPublicKey({ key: box.privateJwk, format: 'jwk' });
    assert.equal(b64url(pub.export({ format: 'der', type: 'spki' }).subarray(-65)), box.publicKey);
  });

  test('a trader id is 16 lower-case hex digits', () => {
    const id = newTraderId();
    assert.match(id, /^[0-9a-f]{16}$/);
    assert.notEqual(newTraderId(), id);
  });
});

describe('invites', () => {
  const code = 'LMR1' + 'ab'.repeat(32);

  test('read back what inviteOf writes, as written', () => {
    const cases = [
      [inviteOf(code, KEY), code, KEY],
      ['  ' + inviteOf(code, KEY) + '\n', code, KEY],
      [inviteOf(code.toUpperCase(), KEY), code.toUpperCase(), KEY],
      // a trader's Halvik desk link: code, head key and trader id
      [inviteOf(code, KEY) + '.0123456789abcdef', code, KEY],
    ];
    for (const [text, wantCode, wantKey] of cases) {
      assert.deepEqual(parseInvite(text), { code: wantCode, publicKey: wantKey }, text);
    }
  });

  test('anything else fails with the incomplete-invite message', () => {
    const bad = [
      inviteOf(code, KEY.slice(0, 79)),
      inviteOf(code, 'A'.repeat(101)),
      inviteOf(code.slice(0, 67), KEY),
      inviteOf('LMR2' + code.slice(4), KEY),
      code,
      code + '.',
      '.' + KEY,
      KEY + '.' + code,
      inviteOf(code, KEY.slice(0, 40) + ' ' + KEY.slice(40)),
      // key texts that hold no point on the curve: a forwarded invite cannot carry a key that
      // would check nothing
      inviteOf(code, 'A'.repeat(80)),
      inviteOf(code, b64url(Uint8Array.of(4, ...new Uint8Array(64)))),
      inviteOf(code, flipLastBit(KEY)),
      '',
      null,
      undefined,
      { code, publicKey: KEY },
    ];
    for (const text of bad) assert.throws(() => parseInvite(text), { message: BAD_INVITE }, String(text));
  });

  test('links carry the invite in the fragment, and pasted links read back', () => {
    const invite = inviteOf(code, KEY);
    const link = inviteLink('https://example.test', invite);
    assert.equal(link, 'https://example.test/lab/desk-live#join=' + invite);
    const cases = [
      [link, invite],
      ['  ' + link + '  ', invite],
      [invite, invite],
      ['https://x/lab/desk-live#join=join=' + invite, 'join=' + invite],
      [null, ''],
    ];
    for (const [text, want] of cases) assert.equal(pastedInvite(text), want);
  });
});

describe('wrapped desk codes', () => {
  let a, b, c;
  before(async () => {
    [a, b, c] = await Promise.all([newMemberKeys(), newMemberKeys(), newMemberKeys()]);
    a.id = '00000000000000aa';
    b.id = '00000000000000bb';
    c.id = '00000000000000cc';
  });
  const people = () => [a, b, c].map((t) => ({ id: t.id, box: t.box.publicKey }));

  test('each trader opens its own entry, in the order given, with the code exactly as wrapped', async () => {
    const code = newCode();
    const set = await wrapCode(code, people());
    assert.equal(set.e.length, 87);
    assert.deepEqual(set.to.map((x) => x.id), [a.id, b.id, c.id]);
    for (const entry of set.to) {
      assert.deepEqual(Object.keys(entry), ['id', 'n', 'c']);
      assert.match(entry.n, /^[0-9a-f]{24}$/);
      assert.equal(entry.c.length, 112);
    }
    for (const [i, t] of [a, b, c].entries()) {
      assert.equal(await unwrapCode(t.box.privateJwk, t.id, set.e, set.to[i]), code);
    }
    // a code as the head received it (upper case, spaced) comes back in that same form
    const spaced = ' ' + code.toUpperCase();
    const set2 = await wrapCode(spaced, people().slice(0, 1));
    assert.equal(await unwrapCode(a.box.privateJwk, a.id, set2.e, set2.to[0]), spaced);
  });

  test('an entry opens only for the id, key and one-time key it was made for', async () => {
    const code = newCode();
    const set = await wrapCode(code, people());
    const other = await wrapCode(code, people());
    const forA = set.to[0];
    const cases = [
      ['B\'s id and keys', b.box.privateJwk, b.id, set.e, forA],
      ['A\'s keys, B\'s id', a.box.privateJwk, b.id, set.e, forA],
      ['B\'s keys, A\'s id', b.box.privateJwk, a.id, set.e, forA],
      ['the one-time key of another set', a.box.privateJwk, a.id, other.e, forA],
      ['A\'s signing key instead of its box', a.sign.privateJwk, a.id, set.e, forA],
      ['another nonce', a.box.privateJwk, a.id, set.e, { ...forA, n: '0'.repeat(24) }],
      // another first character, whatever the ciphertext starts with
      ['ciphertext changed', a.box.privateJwk, a.id, set.e, { ...forA, c: (forA.c[0] === 'B' ? 'C' : 'B') + forA.c.slice(1) }],
      ['tag cut', a.box.privateJwk, a.id, set.e, { ...forA, c: base64(fromBase64(forA.c).subarray(0, 83)) }],
    ];
    for (const [what, jwk, id, e, entry] of cases) {
      assert.equal(await unwrapCode(jwk, id, e, entry), null, what);
    }
  });

  test('two wraps for the same traders differ but open to the same code', async () => {
    const code = newCode();
    const [x, y] = await Promise.all([wrapCode(code, people()), wrapCode(code, people())]);
    assert.notEqual(x.e, y.e);
    for (let i = 0; i < 3; i++) {
      assert.notEqual(x.to[i].n, y.to[i].n);
      assert.notEqual(x.to[i].c, y.to[i].c);
    }
    const t = [a, b, c][1];
    assert.equal(await unwrapCode(t.box.privateJwk, t.id, x.e, x.to[1]), code);
    assert.equal(await unwrapCode(t.box.privateJwk, t.id, y.e, y.to[1]), code);
  });

  test('the wrapping key is ECDH, then HKDF with a zero salt and the trader id', async () => {
    const code = newCode();
    const { e, entry } = wrapOutside(a.box.publicKey, a.id, Buffer.from(code));
    assert.equal(await unwrapCode(a.box.privateJwk, a.id, e, entry), code);
    // and what wrapCode makes opens with the same derivation outside
    const set = await wrapCode(code, people().slice(0, 1));
    const mine = nodeCrypto.createPrivateKey({ key: a.box.privateJwk, format: 'jwk' });
    const eph = nodeCrypto.createPublicKey({ key: rawToJwk(fromB64url(set.e)), format: 'jwk' });
    const shared = nodeCrypto.diffieHellman({ privateKey: mine, publicKey: eph });
    const key = Buffer.from(nodeCrypto.hkdfSync('sha256', shared, Buffer.alloc(32), 'tarvel-desk/move:' + a.id, 32));
    const sealed = Buffer.from(set.to[0].c, 'base64');
    const d = nodeCrypto.createDecipheriv('aes-256-gcm', key, Buffer.from(set.to[0].n, 'hex'));
    d.setAuthTag(sealed.subarray(-16));
    assert.equal(Buffer.concat([d.update(sealed.subarray(0, -16)), d.final()]).toString(), code);
  });

  test('a plaintext that is no desk code opens to nothing', async () => {
    const texts = [
      Buffer.from('hello'),
      Buffer.from('LMR1' + '0'.repeat(63)),
      Buffer.from([0x4c, 0x4d, 0x52, 0x31, 0xff, 0xfe]),
      Buffer.alloc(0),
    ];
    for (const text of texts) {
      const { e, entry } = wrapOutside(a.box.publicKey, a.id, text);
      assert.equal(await unwrapCode(a.box.privateJwk, a.id, e, entry), null);
    }
  });

  test('no traders gives a one-time key and an empty list', async () => {
    const set = await wrapCode(newCode(), []);
    assert.ok(isKey(set.e));
    assert.deepEqual(set.to, []);
  });

  test('a bad code or a trader key that is no P-256 point fails the whole call', async () => {
    await assert.rejects(wrapCode('LMR1' + '0'.repeat(63), people()), { message: BAD_INVITE });
    const broken = [
      b64url(Uint8Array.of(4, ...new Uint8Array(64).fill(9))),
      'not a key',
      undefined,
      a.sign.privateJwk,
    ];
    for (const box of broken) {
      await assert.rejects(wrapCode(ZEROS, [...people(), { id: 'ffffffffffffffff', box }]), {
        message: 'the key-exchange key of trader ffffffffffffffff is not valid',
      });
    }
  });

  test('unwrapping never throws, whatever it is given', async () => {
    const set = await wrapCode(ZEROS, people().slice(0, 1));
    const good = [a.box.privateJwk, a.id, set.e, set.to[0]];
    const junk = [null, undefined, 0, '', 'x', [], {}, { n: 1, c: 2 }, { kty: 'EC' }, Symbol('s'), 5n];
    for (let arg = 0; arg < 4; arg++) {
      for (const value of junk) {
        const args = good.slice();
        args[arg] = value;
        assert.equal(await unwrapCode(...args), null);
      }
    }
    assert.equal(await unwrapCode(...good), ZEROS);
  });
});

describe('head key backup', () => {
  let head;
  before(async () => {
    head = await newHeadKey();
  });

  test('is written with one-space indent, its members in order and no line end at the end', () => {
    const jwk = { kty: 'EC', crv: 'P-256', x: 'X', y: 'Y', d: 'D', key_ops: ['sign'] };
    const text = backupText({ name: 'London FX', code: ZEROS, publicKey: KEY, privateJwk: jwk });
    assert.equal(
      text,
      [
        '{',
        ' "kind": "tarvel-lumora-head",',
        ' "name": "London FX",',
        ` "code": "${ZEROS}",`,
        ` "publicKey": "${KEY}",`,
        ' "privateJwk": {',
        '  "kty": "EC",',
        '  "crv": "P-256",',
        '  "x": "X",',
        '  "y": "Y",',
        '  "d": "D",',
        '  "key_ops": [',
        '   "sign"',
        '  ]',
        ' }',
        '}',
      ].join('\n'),
    );
  });

  test('is named after the desk', () => {
    const cases = [
      ['London FX', 'lumora-head-key-london-fx.json'],
      ['  London FX  ', 'lumora-head-key-london-fx.json'],
      ['!!! ***', 'lumora-head-key-desk.json'],
      ['', 'lumora-head-key-desk.json'],
      ['Ä--Rates_2', 'lumora-head-key-rates-2.json'],
    ];
    for (const [name, want] of cases) assert.equal(backupName(name), want);
  });

  test('reads back what was written, with the channel of its code', async () => {
    const code = newCode();
    const text = backupText({ name: 'Rates', code, publicKey: head.publicKey, privateJwk: head.privateJwk });
    const read = await readBackup(text);
    assert.deepEqual(read, {
      name: 'Rates',
      code,
      publicKey: head.publicKey,
      privateJwk: head.privateJwk,
      channel: (await deskKeys(code)).channel,
    });
    // the code is kept as written
    const odd = backupText({ name: 'X', code: ZEROS.toUpperCase(), publicKey: head.publicKey, privateJwk: head.privateJwk });
    const oddRead = await readBackup(odd);
    assert.equal(oddRead.code, ZEROS.toUpperCase());
    assert.equal(oddRead.channel, '009f7d4f61d5e9b5cd4b72ac32bb3c13');
  });

  test("a backup's name is cleaned and cut like a desk name", async () => {
    const text = backupText({ name: '\u202e' + 'R'.repeat(1_000_000), code: newCode(), publicKey: head.publicKey, privateJwk: head.privateJwk });
    assert.equal((await readBackup(text)).name, 'R'.repeat(40));
  });

  test('a private key that is not the pair of its public key is refused, so a console can always sign', async () => {
    const other = await newHeadKey();
    const file = (privateJwk, publicKey = head.publicKey) =>
      backupText({ name: 'Rates', code: ZEROS, publicKey, privateJwk });
    const cases = [
      ['another head key', file(other.privateJwk)],
      ['another private value, the right coordinates', file({ ...head.privateJwk, d: other.privateJwk.d })],
      ['the public half only', file({ ...head.privateJwk, d: undefined })],
      ['a text', file('later')],
      ['nothing', file(null)],
      ['an ECDH key of the same point form', file((await newMemberKeys()).box.privateJwk)],
      ['a public key off the curve', file(head.privateJwk, flipLastBit(head.publicKey))],
    ];
    for (const [what, text] of cases) {
      await assert.rejects(readBackup(text), { message: BAD_BACKUP }, what);
    }
    assert.equal((await readBackup(file(head.privateJwk))).publicKey, head.publicKey);
  });

  test('refuses anything that is not a backup', async () => {
    const base = { kind: 'tarvel-lumora-head', name: 'D', code: ZEROS, publicKey: KEY, privateJwk: {} };
    const file = (over) => JSON.stringify({ ...base, ...over });
    const cases = [
      ['kind in capitals', file({ kind: 'Tarvel-lumora-head' })],
      ['kind with a space', file({ kind: 'tarvel-lumora-head ' })],
      ['kind missing', file({ kind: undefined })],
      ['code 63 digits', file({ code: ZEROS.slice(0, 67) })],
      ['code missing', file({ code: undefined })],
      ['code a number', file({ code: 1 })],
      ['key 79 characters', file({ publicKey: KEY.slice(0, 79) })],
      ['key with a further field', file({ publicKey: KEY + '.x' })],
      ['key missing', file({ publicKey: undefined })],
      ['not JSON', '{kind: tarvel-lumora-head}'],
      ['an array', JSON.stringify([base])],
      ['null', 'null'],
      ['a text', JSON.stringify(JSON.stringify(base))],
      ['not text', base],
      ['nothing', undefined],
    ];
    for (const [what, text] of cases) {
      await assert.rejects(readBackup(text), { message: BAD_BACKUP }, what);
    }
  });
});


describe('points on the curve', () => {
  let key;
  before(async () => {
    key = (await newHeadKey()).publicKey;
  });
  const P = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffffn;
  const be = (n) => Uint8Array.from({ length: 32 }, (_, i) => Number((n >> BigInt(8 * (31 - i))) & 0xffn));
  const big = (b) => BigInt('0x' + Buffer.from(b).toString('hex'));

  test('a point is checked against the curve equation, as Node checks it', () => {
    const raw = fromB64url(key);
    const x = raw.subarray(1, 33);
    const y = big(raw.subarray(33));
    const other = fromB64url(flipLastBit(key));
    const cases = [
      ['a real key', raw, true],
      ['its negation (p - y), also on the curve', Uint8Array.of(4, ...x, ...be(P - y)), true],
      ['the last bit of Y flipped', other, false],
      ['all zeros', Uint8Array.of(4, ...new Uint8Array(64)), false],
      ['X and Y at p, which reduce to the point (0, 0)', Uint8Array.of(4, ...be(P), ...be(P)), false],
      ['every bit set', Uint8Array.of(4, ...new Uint8Array(64).fill(0xff)), false],
      ['compressed form', Uint8Array.of(2 + Number(y & 1n), ...x), false],
      ['prefix 0x06 (hybrid form)', Uint8Array.of(6, ...raw.subarray(1)), false],
      ['one byte short', raw.subarray(0, 64), false],
    ];
    for (const [what, bytes, want] of cases) {
      assert.equal(onCurve(bytes), want, what);
      // Node reads only the coordinates here, so it is asked only of the uncompressed form.
      if (bytes.length === 65 && bytes[0] === 4) assert.equal(nodeTakes(bytes), want, what + ' (Node)');
    }
    assert.equal(onCurve('not bytes'), false);
    assert.equal(isPoint(key), true);
    assert.equal(isPoint(flipLastBit(key)), false);
    assert.equal(isPoint('A'.repeat(87)), false);
  });

  test('a point off the curve never reaches the engine: it checks nothing and wraps nothing', async () => {
    // WebKitGTK imports such points and derives from them; Node refuses them itself, so here
    // every import is counted to show the refusal does not depend on the engine.
    const [trader, head] = await Promise.all([newMemberKeys(), newHeadKey()]);
    const offSign = flipLastBit(head.publicKey);
    const offBox = flipLastBit(trader.box.publicKey);
    const zeros = b64url(Uint8Array.of(4, ...new Uint8Array(64)));
    const subtle = globalThis.crypto.subtle;
    const real = subtle.importKey;
    const imported = [];
    subtle.importKey = function (...args) {
      if (args[0] === 'raw' && /^EC/.test(args[2]?.name)) imported.push(b64url(args[1]));
      return real.apply(this, args);
    };
    try {
      const sig = await signText(head.privateJwk, 't');
      assert.equal(await verifyText(offSign, 't', sig), false);
      assert.equal(await verifyText(zeros, 't', sig), false);
      await assert.rejects(wrapCode(ZEROS, [{ id: '00000000000000aa', box: offBox }]),
        { message: 'the key-exchange key of trader 00000000000000aa is not valid' });
      await assert.rejects(wrapCode(ZEROS, [{ id: '00000000000000aa', box: zeros }]));
      const set = await wrapCode(ZEROS, [{ id: '00000000000000aa', box: trader.box.publicKey }]);
      for (const e of [flipLastBit(set.e), zeros]) {
        assert.equal(await unwrapCode(trader.box.privateJwk, '00000000000000aa', e, set.to[0]), null);
      }
      assert.equal(await unwrapCode(trader.box.privateJwk, '00000000000000aa', set.e, set.to[0]), ZEROS);
      assert.throws(() => parseInvite(inviteOf(ZEROS, offSign)), { message: BAD_INVITE });
      await assert.rejects(readBackup(backupText({ name: 'D', code: ZEROS, publicKey: zeros, privateJwk: head.privateJwk })),
        { message: BAD_BACKUP });
      assert.deepEqual(imported.filter((k) => k === offSign || k === offBox || k === zeros || k === flipLastBit(set.e)), []);
      assert.ok(imported.includes(trader.box.publicKey), 'good points are still imported');
    } finally {
      subtle.importKey = real;
    }
  });
});

describe('head key fingerprint', () => {
  test('four groups of four hex digits of the SHA-256 of the raw point', async () => {
    const [a, b] = await Promise.all([newHeadKey(), newHeadKey()]);
    const want = nodeCrypto.createHash('sha256').update(fromB64url(a.publicKey)).digest('hex').slice(0, 16);
    const got = await fingerprint(a.publicKey);
    assert.match(got, /^[0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4}$/);
    assert.equal(got.replaceAll(' ', ''), want);
    assert.notEqual(await fingerprint(b.publicKey), got);
    // the fixed key gives a fixed fingerprint, whichever computer reads it out
    assert.equal(await fingerprint(KEY), nodeCrypto.createHash('sha256').update(fromB64url(KEY)).digest('hex')
      .slice(0, 16).replace(/(.{4})(?!$)/g, '$1 '));
  });

  test('a key spelled with other spare bits reads alike; a text with no point gives nothing', async () => {
    // 65 bytes take 87 characters with two bits to spare in the last one.
    const last = KEY.at(-1);
    const table = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
    const respelled = KEY.slice(0, -1) + table[table.indexOf(last) ^ 1];
    assert.notEqual(respelled, KEY);
    assert.equal(await fingerprint(respelled), await fingerprint(KEY));
    for (const bad of ['A'.repeat(87), flipLastBit(KEY), '', null, 42]) {
      assert.equal(await fingerprint(bad), null, String(bad));
    }
  });
});
