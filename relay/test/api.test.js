// The relay's request forms, answers and refusals, spoken to over real HTTP.
import assert from 'node:assert/strict';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { STORE, channel, envelope, freePort, post, records, startRelay, stream, readEvents, tagOf } from './harness.js';

/** Sends raw bytes; resolves with what came back once the relay closes or `ms` pass. */
function raw(port, text, ms = 3000) {
  return new Promise((resolve) => {
    const started = Date.now();
    const sock = net.connect(port, '127.0.0.1');
    let data = '';
    let done = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      sock.destroy();
      resolve({ data, closed, after: Date.now() - started });
    };
    sock.setEncoding('utf8');
    sock.on('data', (d) => { data += d; });
    sock.on('close', () => finish(true));
    sock.on('error', () => finish(true));
    sock.on('connect', () => { if (text) sock.write(text); });
    setTimeout(() => finish(false), ms);
  });
}

describe('records', () => {
  let relay;
  before(async () => {
    relay = await startRelay({ args: ['--max-body', '2048', '--rate', '100000', '--burst', '100000'] });
  });
  after(() => relay.close());

  test('posts are numbered from 1 on each channel and read back as posted', async () => {
    const a = channel(1), b = channel(2);
    const t0 = Date.now();
    const envelopes = [
      { v: 1, n: '00112233445566778899aabb', c: 'AAEC' },
      { v: 1, n: 'ffeeddccbbaa998877665544', c: 'x+/=' },
      { c: 'c2VhbGVk', v: 2, n: '0123456789abcdef01234567' },
    ];
    const qs = [];
    for (const e of envelopes) {
      const res = await post(relay.url, a, e);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('cache-control'), 'no-store');
      qs.push((await res.json()).q);
    }
    assert.deepEqual(qs, [1, 2, 3]);
    assert.deepEqual(await (await post(relay.url, b, envelopes[0])).json(), { q: 1 });

    const all = await records(relay.url, a, 0);
    assert.equal(all.last, 3);
    assert.deepEqual(all.records.map((r) => r.q), [1, 2, 3]);
    assert.deepEqual(all.records.map((r) => r.e), envelopes);
    for (const r of all.records) {
      assert.ok(r.ts >= t0 - 5 && r.ts <= Date.now() + 5, 'ts is the relay clock in epoch ms');
    }
    assert.ok(all.records[0].ts <= all.records[1].ts && all.records[1].ts <= all.records[2].ts);
    // Member order survives: the envelope is kept as text.
    const text = await (await fetch(`${relay.url}?d=${a}&after=2`)).text();
    assert.match(text, /"e":\{"c":"c2VhbGVk","v":2,"n":"0123456789abcdef01234567"\}/);

    assert.deepEqual((await records(relay.url, a, 2)).records.map((r) => r.q), [3]);
    assert.deepEqual(await records(relay.url, a, 3), { records: [], last: 3 });
    assert.deepEqual(await records(relay.url, a, 99), { records: [], last: 3 });
    assert.deepEqual(await records(relay.url, channel(3), 0), { records: [], last: 0 });
    // `after` may be left out, and white space between tokens goes.
    const spaced = '{ "v" :\n 1, "n": "00112233445566778899aabb" ,\r\n"c":"AA==" }';
    assert.equal((await (await post(relay.url, b, spaced)).json()).q, 2);
    const bAll = await (await fetch(`${relay.url}/?d=${b}`)).json();
    assert.deepEqual(bAll.records.map((r) => r.e.c), ['AAEC', 'AA==']);
    assert.match(await (await fetch(`${relay.url}?d=${b}&after=1`)).text(),
      /"e":\{"v":1,"n":"00112233445566778899aabb","c":"AA=="\}/);
  });

  test('a long answer comes whole, in order, across pages', async () => {
    const ch = channel(5);
    let n = 0;
    await Promise.all(Array.from({ length: 16 }, async () => {
      while (n < 1300) {
        const i = ++n;
        const res = await post(relay.url, ch, envelope({ i }, 900));
        assert.equal(res.status, 200);
        await res.arrayBuffer();
      }
    }));
    const all = await records(relay.url, ch, 0);
    assert.equal(all.last, 1300);
    assert.deepEqual(all.records.map((r) => r.q), Array.from({ length: 1300 }, (_, k) => k + 1));
    assert.equal(new Set(all.records.map((r) => tagOf(r.e).i)).size, 1300);
    const tail = await records(relay.url, ch, 1250);
    assert.deepEqual(tail.records.map((r) => r.q), Array.from({ length: 50 }, (_, k) => k + 1251));
    // The stream's backlog is read in pages too.
    const s = readEvents(await stream(relay.url, ch, 100));
    await s.until(() => s.records().length === 1200, 10000);
    assert.deepEqual(s.records().map((r) => r.q), Array.from({ length: 1200 }, (_, k) => k + 101));
    s.cancel();
  });

  test('refusals are 400 with no-store for every request it cannot use', async () => {
    const ch = channel(10);
    const cases = [
      ['GET', `?d=${ch.toUpperCase()}&after=0`],
      ['GET', `?d=${ch.slice(1)}&after=0`],
      ['GET', `?d=${ch}0&after=0`],
      ['GET', `?after=0`],
      ['GET', `?d=${ch}&after=-1`],
      ['GET', `?d=${ch}&after=1e3`],
      ['GET', `?d=${ch}&after=abc`],
      ['GET', `?d=${ch}&stream=1&after=-5`],
      ['GET', `?d=${ch}&m=0123456789abcdef0&online=1`],
      ['GET', `?d=${ch}&m=zz&online=1`],
      ['POST', `?d=${ch}`, '[1,2]'],
      ['POST', `?d=${ch}`, '42'],
      ['POST', `?d=${ch}`, '"text"'],
      ['POST', `?d=${ch}`, '{"v":1'],
      ['POST', `?d=${ch}`, ''],
      ['POST', `?d=${ch}`, '{"a":1}{"b":2}'],
      ['POST', `?d=${ch}`, JSON.stringify(envelope('x', 3000))],
      // Envelopes of any other shape than the app's: clients would throw on such a record.
      ['POST', `?d=${ch}`, '{"c":123}'],
      ['POST', `?d=${ch}`, '{}'],
      ['POST', `?d=${ch}`, JSON.stringify({ ...envelope(1), n: 'ab'.repeat(600) })],
      ['POST', `?d=${ch}`, JSON.stringify({ ...envelope(1), v: '1' })],
      ['POST', `?d=${ch}`, JSON.stringify({ ...envelope(1), v: 1.5 })],
      ['POST', `?d=${ch}`, JSON.stringify({ ...envelope(1), c: 'not base64!' })],
      ['POST', `?d=${ch}`, JSON.stringify({ ...envelope(1), extra: { deep: [1] } })],
      ['POST', `?d=${ch}`, `{"v":1,"n":"00112233445566778899aabb","c":${'['.repeat(500)}1${']'.repeat(500)}}`],
      ['POST', `?d=nothex`, JSON.stringify(envelope(1))],
      ['PUT', `?d=${ch}`, '{}'],
      ['DELETE', `?d=${ch}`],
      ['PATCH', `?d=${ch}`, '{}'],
    ];
    for (const [method, query, body] of cases) {
      const res = await fetch(relay.url + query, { method, body, headers: body === undefined ? {} : { 'Content-Type': 'application/json' } });
      assert.equal(res.status, 400, `${method} ${query} ${String(body).slice(0, 30)}`);
      assert.equal(res.headers.get('cache-control'), 'no-store');
      await res.arrayBuffer();
    }
    // ("/" is the relay's home page now, like the landing page of its invite links)
    for (const p of ['/api/desks', '/api/desk/x', '/api', '/lab']) {
      const res = await fetch(`http://127.0.0.1:${relay.port}${p}?d=${ch}&after=0`);
      assert.equal(res.status, 400, p);
      await res.arrayBuffer();
    }
    // Nothing refused was stored.
    assert.deepEqual(await records(relay.url, ch, 0), { records: [], last: 0 });
  });

  test('a malformed request line or oversized headers get 400, and the relay goes on', async () => {
    const junk = await raw(relay.port, 'NOT HTTP AT ALL\r\n\r\n');
    assert.match(junk.data, /^HTTP\/1\.1 400/);
    const big = await raw(relay.port, `GET /api/desk?d=${channel(11)} HTTP/1.1\r\nHost: x\r\nX-Pad: ${'a'.repeat(20000)}\r\n\r\n`);
    assert.match(big.data, /^HTTP\/1\.1 400/);
    assert.deepEqual(await records(relay.url, channel(11), 0), { records: [], last: 0 });
  });

  test('a body framed any other way than by length or plain chunks is refused and ends the connection', async () => {
    const ch = channel(13);
    const inner = JSON.stringify(envelope('smuggled'));
    // A whole request hidden where a server that read the framing differently would find it.
    const smuggled = `POST /api/desk?d=${ch} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${inner.length}\r\n\r\n${inner}`;
    const chunked = `${inner.length.toString(16)}\r\n${inner}\r\n0\r\n\r\n`;
    const head = (version, fields) =>
      `POST /api/desk?d=${ch} HTTP/${version}\r\nHost: x\r\nContent-Type: application/json\r\n${fields}\r\n`;
    const cases = [
      [head('1.1', 'Transfer-Encoding: gzip\r\n') + smuggled, 501],
      [head('1.1', 'Transfer-Encoding: identity\r\n') + smuggled, 501],
      [head('1.1', 'Transfer-Encoding: chunked, gzip\r\n') + smuggled, 501],
      [head('1.1', 'Transfer-Encoding: gzip, chunked\r\n') + chunked + smuggled, 501],
      [head('1.1', 'Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n') + chunked + smuggled, 501],
      [head('1.1', `Transfer-Encoding: gzip\r\nContent-Length: ${smuggled.length}\r\n`) + smuggled, 400],
      [head('1.0', 'Transfer-Encoding: chunked\r\n') + chunked + smuggled, 400],
    ];
    for (const [text, status] of cases) {
      const got = await raw(relay.port, text);
      const label = text.split('\r\n').slice(3, 5).join(' | ');
      assert.match(got.data, new RegExp(`^HTTP/1\\.[01] ${status} `), label);
      assert.equal(got.data.match(/^HTTP\/1\.[01] /gm).length, 1, `one answer only: ${label}`);
      assert.ok(got.closed, `the connection is closed: ${label}`);
    }
    assert.deepEqual(await records(relay.url, ch, 0), { records: [], last: 0 });
    // Plain chunks are still read.
    const ok = await raw(relay.port, head('1.1', 'Transfer-Encoding: chunked\r\nConnection: close\r\n') + chunked);
    assert.match(ok.data, /^HTTP\/1\.1 200 [^]*\{"q":1\}/);
  });

  test('a POST with a broken body leaves earlier records intact', async () => {
    const ch = channel(12);
    await post(relay.url, ch, envelope({ ok: 1 }));
    const res = await post(relay.url, ch, '{"v":1,"c":"\u0001"}');
    assert.equal(res.status, 400);
    const again = await post(relay.url, ch, envelope({ ok: 2 }));
    assert.deepEqual(await again.json(), { q: 2 });
    assert.deepEqual((await records(relay.url, ch)).records.map((r) => tagOf(r.e)), [{ ok: 1 }, { ok: 2 }]);
  });

  test('presence keeps each member\'s last request time, never the empty member', async () => {
    const ch = channel(20);
    const ask = async (m) => {
      const res = await fetch(`${relay.url}?d=${ch}&m=${m}&online=1`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('cache-control'), 'no-store');
      return (await res.json()).online;
    };
    assert.deepEqual(await ask(''), {});
    const t0 = Date.now();
    const first = await ask('0123456789abcdef');
    assert.deepEqual(Object.keys(first), ['0123456789abcdef']);
    assert.ok(first['0123456789abcdef'] >= t0 - 5);
    await new Promise((r) => setTimeout(r, 20));
    const both = await ask('a1');
    assert.deepEqual(Object.keys(both).sort(), ['0123456789abcdef', 'a1']);
    const later = await ask('0123456789abcdef');
    assert.ok(later['0123456789abcdef'] > first['0123456789abcdef']);
    assert.deepEqual(Object.keys(await ask('')).sort(), ['0123456789abcdef', 'a1']);
    // Another channel has its own map.
    const other = await (await fetch(`${relay.url}?d=${channel(21)}&m=&online=1`)).json();
    assert.deepEqual(other, { online: {} });
  });

  test('the log never names a channel or an envelope', async () => {
    const ch = 'feedfacefeedfacefeedfacefeedface';
    const secret = envelope({ secretish: 'envelope-text-7731' });
    await post(relay.url, ch, secret);
    await fetch(`${relay.url}?d=${ch}&m=beef&online=1`);
    await fetch(`${relay.url}?d=${ch}&after=x`);
    await new Promise((r) => setTimeout(r, 50));
    assert.ok(!relay.log.includes(ch));
    assert.ok(!relay.log.includes(secret.c) && !relay.log.includes(secret.n));
    assert.ok(!relay.log.includes('beef'));
  });
});

describe('cross-origin requests', () => {
  let relay;
  before(async () => { relay = await startRelay({ args: ['--origin', 'https://desk.example'] }); });
  after(() => relay.close());

  test('preflights from the app origin and from flagged origins are allowed', async () => {
    for (const origin of ['lumora://app', 'https://desk.example']) {
      const res = await fetch(`${relay.url}?d=${channel(1)}`, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'POST',
          'Access-Control-Request-Headers': 'content-type',
        },
      });
      assert.ok(res.status === 204 || res.status === 200, origin);
      assert.equal(res.headers.get('access-control-allow-origin'), origin);
      assert.match(res.headers.get('access-control-allow-methods'), /POST/);
      assert.match(res.headers.get('access-control-allow-headers').toLowerCase(), /content-type/);
      assert.equal(res.headers.get('cache-control'), 'no-store');
    }
  });

  test('answers carry the origin and expose Retry-After; strangers get no grant', async () => {
    const ch = channel(2);
    const ok = await post(relay.url, ch, envelope(1), { Origin: 'lumora://app' });
    assert.equal(ok.headers.get('access-control-allow-origin'), 'lumora://app');
    assert.match(ok.headers.get('access-control-expose-headers'), /Retry-After/i);
    const get = await fetch(`${relay.url}?d=${ch}&after=0`, { headers: { Origin: 'https://desk.example' } });
    assert.equal(get.headers.get('access-control-allow-origin'), 'https://desk.example');
    const sse = await fetch(`${relay.url}?d=${ch}&stream=1&after=0`, {
      headers: { Accept: 'text/event-stream', Origin: 'lumora://app' },
    });
    assert.equal(sse.headers.get('access-control-allow-origin'), 'lumora://app');
    assert.equal(sse.headers.get('cache-control'), 'no-store');
    await sse.body.cancel();
    const stranger = await fetch(`${relay.url}?d=${ch}`, {
      method: 'OPTIONS',
      headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST' },
    });
    assert.equal(stranger.headers.get('access-control-allow-origin'), null);
    const strangerGet = await fetch(`${relay.url}?d=${ch}&after=0`, { headers: { Origin: 'https://evil.example' } });
    assert.equal(strangerGet.headers.get('access-control-allow-origin'), null);
  });
});

describe('limits', () => {
  test('a network over its request rate gets 429 with Retry-After in seconds', async () => {
    const relay = await startRelay({ args: ['--rate', '0.5', '--burst', '3'] });
    try {
      const ch = channel(1);
      const statuses = [];
      let limited;
      for (let i = 0; i < 5; i++) {
        const res = i % 2 ? await post(relay.url, ch, envelope({ i })) : await fetch(`${relay.url}?d=${ch}&after=0`);
        statuses.push(res.status);
        if (res.status === 429) limited ??= res;
        await res.arrayBuffer();
      }
      assert.deepEqual(statuses, [200, 200, 200, 429, 429]);
      const ra = limited.headers.get('retry-after');
      assert.match(ra, /^\d+$/);
      assert.ok(Number(ra) >= 1 && Number(ra) <= 2, ra);
      assert.equal(limited.headers.get('cache-control'), 'no-store');
      // The refused post was not stored.
      await new Promise((r) => setTimeout(r, Number(ra) * 1000));
      const after = await records(relay.url, ch, 0);
      assert.deepEqual(after.records.map((r) => tagOf(r.e)), [{ i: 1 }]);
    } finally {
      await relay.close();
    }
  });

  test('a network over its stream limit is told to fall back to polling', async () => {
    const relay = await startRelay({ args: ['--streams-per-network', '1'] });
    try {
      const ch = channel(1);
      const ctl = new AbortController();
      const first = readEvents(await stream(relay.url, ch, 0, ctl.signal));
      await first.until(() => first.events.length > 0);
      const second = await stream(relay.url, ch, 0);
      assert.equal(second.status, 200);
      assert.equal(second.headers.get('x-accel-buffering'), 'no');
      const text = await second.text();
      assert.match(text, /^:.*\n\n/);
      assert.match(text, /event: fallback\ndata: .*\n\n/);
      // Once the first stream ends its place is free again.
      ctl.abort();
      await new Promise((r) => setTimeout(r, 100));
      const third = readEvents(await stream(relay.url, ch, 0));
      await third.until(() => third.events.length > 0);
      assert.equal(third.events.some((e) => e.event === 'fallback'), false);
      third.cancel();
    } finally {
      await relay.close();
    }
  });

  test('slow or silent clients are cut off by the header and body timeouts', async () => {
    const relay = await startRelay({ args: ['--header-timeout', '300ms', '--body-timeout', '300ms'] });
    try {
      const silent = await raw(relay.port, '', 3000);
      assert.ok(silent.closed && silent.after < 2000, 'a silent connection is closed');
      const partial = await raw(relay.port, 'GET /api/desk?d=', 3000);
      assert.ok(partial.closed && partial.after < 2000, 'unfinished headers are cut off');
      const body = await raw(relay.port, `POST /api/desk?d=${channel(1)} HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"a":`, 3000);
      assert.ok(body.closed && body.after < 2000, 'an unfinished body is cut off');
      assert.deepEqual(await records(relay.url, channel(1), 0), { records: [], last: 0 });
    } finally {
      await relay.close();
    }
  });

  test('at the bound a new connection takes the place of an idle one, and is closed when none is idle', async () => {
    const relay = await startRelay({ args: ['--max-connections', '3'] });
    const socks = [];
    try {
      const closed = [];
      for (let i = 0; i < 3; i++) {
        const s = net.connect(relay.port, '127.0.0.1');
        await new Promise((r) => s.on('connect', r));
        s.on('close', () => closed.push(i));
        socks.push(s);
      }
      await new Promise((r) => setTimeout(r, 100));
      // Three idle connections: the one idle longest makes room.
      const answered = await raw(relay.port, `GET /api/desk?d=${channel(1)} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`, 2000);
      assert.match(answered.data, /^HTTP\/1\.1 200/);
      assert.deepEqual(closed, [0]);
      for (const s of socks) s.destroy();
      // Three streams are busy, not idle: a fourth connection is closed at once.
      const ctl = new AbortController();
      const streams = [];
      for (let i = 0; i < 3; i++) {
        const s = readEvents(await stream(relay.url, channel(2), 0, ctl.signal));
        await s.until(() => s.events.length > 0);
        streams.push(s);
      }
      const over = await raw(relay.port, `GET /api/desk?d=${channel(1)} HTTP/1.1\r\nHost: x\r\n\r\n`, 2000);
      assert.ok(over.closed);
      assert.equal(over.data, '');
      ctl.abort();
    } finally {
      for (const s of socks) s.destroy();
      await relay.close();
    }
  });
});

describe('an unusable store', () => {
  test('answers 503 while the store cannot be used', async () => {
    const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'lumora-relay-bad-'));
    const file = path.join(dir, 'data');
    fs.writeFileSync(file, 'not a folder');
    // SQLite: a data folder that is a file; Redis: a server that does not answer.
    const relay = await startRelay(STORE === 'redis'
      ? { redisUrl: `redis://127.0.0.1:${await freePort()}/0` }
      : { dataDir: file });
    try {
      const ch = channel(1);
      assert.equal((await post(relay.url, ch, envelope(1))).status, 503);
      const get = await fetch(`${relay.url}?d=${ch}&after=0`);
      assert.equal(get.status, 503);
      assert.equal(get.headers.get('cache-control'), 'no-store');
      assert.equal((await stream(relay.url, ch, 0)).status, 503);
      // Presence lives in the store when it is shared, so it is unavailable with it.
      const online = await fetch(`${relay.url}?d=${ch}&m=ab&online=1`);
      assert.equal(online.status, STORE === 'redis' ? 503 : 200);
      // Bad requests are still told apart from an unusable store.
      assert.equal((await fetch(`${relay.url}?d=bad`)).status, 400);
      assert.equal(fs.readFileSync(file, 'utf8'), 'not a folder');
    } finally {
      await relay.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
