// Event streams of the real relay: first line at once, the backlog, pushed records, keep-alives,
// the healthy close, and fan-out to many streams.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { channel, envelope, post, readEvents, startRelay, stream, tagOf } from './harness.js';

/** The relay's end of one loopback connection as the kernel reports it (ss), or '' when none. */
function relayEnd(relayPort, clientPort, state) {
  return execFileSync('ss', ['-tmnH', 'state', state, `( sport = :${relayPort} and dport = :${clientPort} )`])
    .toString().trim();
}

/** Asks for a stream on a raw socket and waits for its first bytes. */
async function streamSpoke(sock, ch) {
  await new Promise((r) => sock.on('connect', r));
  sock.write(`GET /api/desk?d=${ch}&stream=1&after=0 HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n`);
  await new Promise((r) => sock.once('data', r));
}

describe('event streams', () => {
  let relay;
  before(async () => {
    // Streams here outlive any test, however slow the machine: one that ended by its age would
    // look like one that stalled. The test of the age has a relay of its own.
    relay = await startRelay({ args: ['--keepalive', '300ms', '--stream-max-age', '600s'] });
  });
  after(() => relay.close());

  test('a stream speaks at once, sends the backlog after n, then new records as stored', async () => {
    const ch = channel(1);
    for (let i = 1; i <= 3; i++) await post(relay.url, ch, envelope({ i }));
    const t0 = Date.now();
    const res = await stream(relay.url, ch, 1);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/event-stream/);
    assert.equal(res.headers.get('cache-control'), 'no-store');
    assert.equal(res.headers.get('x-accel-buffering'), 'no', 'a proxy passes it on as it comes');
    const s = readEvents(res);
    await s.until(() => s.events.length > 0);
    assert.ok('comment' in s.events[0], 'the first thing written is a comment line');
    assert.ok(s.events[0].at - t0 < 1000);
    await s.until(() => s.records().length === 2);
    assert.deepEqual(s.records().map((r) => [r.q, tagOf(r.e).i]), [[2, 2], [3, 3]]);

    const posted = Date.now();
    await post(relay.url, ch, envelope({ i: 4 }));
    await s.until(() => s.records().length === 3);
    const got = s.records()[2];
    assert.deepEqual([got.q, tagOf(got.e)], [4, { i: 4 }]);
    assert.ok(typeof got.ts === 'number' && got.ts >= posted - 5);
    assert.ok(s.events.at(-1).at - posted < 1000, 'pushed, not polled');
    s.cancel();
  });

  test('a quiet stream gets keep-alive comments and is closed cleanly after its age', async () => {
    const relay = await startRelay({ args: ['--keepalive', '300ms', '--stream-max-age', '1500ms'] });
    try {
      const ch = channel(2);
      const opened = Date.now();
      const s = readEvents(await stream(relay.url, ch, 0));
      await s.until(() => s.ended, 4000);
      const lived = Date.now() - opened;
      assert.ok(lived >= 1200 - 50 && lived < 3000, `closed after ${lived} ms`);
      assert.equal(s.failure, null, 'the body ends cleanly');
      const comments = s.events.filter((e) => 'comment' in e);
      assert.ok(comments.length >= 3, `first line and keep-alives: ${comments.length}`);
      assert.equal(s.records().length, 0);
    } finally {
      await relay.close();
    }
  });

  test('a stream opened after a record never misses one posted while it opens', async () => {
    const ch = channel(3);
    await post(relay.url, ch, envelope({ i: 1 }));
    const streams = [];
    const posting = (async () => {
      for (let i = 2; i <= 40; i++) await post(relay.url, ch, envelope({ i }));
    })();
    for (let k = 0; k < 5; k++) {
      streams.push(readEvents(await stream(relay.url, ch, 0)));
      await new Promise((r) => setTimeout(r, 5));
    }
    await posting;
    for (const s of streams) {
      await s.until(() => s.records().length >= 40);
      assert.deepEqual(s.records().map((r) => r.q), Array.from({ length: 40 }, (_, i) => i + 1));
      s.cancel();
    }
  });

  test('one post reaches 50 open streams on one channel', async () => {
    const ch = channel(4);
    const streams = await Promise.all(
      Array.from({ length: 50 }, async () => readEvents(await stream(relay.url, ch, 0))),
    );
    await Promise.all(streams.map((s) => s.until(() => s.events.length > 0)));
    await post(relay.url, ch, envelope({ hello: 'all' }));
    await Promise.all(streams.map((s) => s.until(() => s.records().length === 1)));
    for (const s of streams) {
      assert.deepEqual(tagOf(s.records()[0].e), { hello: 'all' });
      s.cancel();
    }
  });

  test('a client that stops reading does not hold up the other streams', { timeout: 120000 }, async () => {
    const ch = channel(5);
    // A raw socket that asks for a stream and then never reads.
    const sock = net.connect(relay.port, '127.0.0.1');
    let reader;
    try {
      sock.pause();
      await new Promise((r) => sock.on('connect', r));
      sock.write(`GET /api/desk?d=${ch}&stream=1&after=0 HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n`);
      reader = readEvents(await stream(relay.url, ch, 0));
      // About 7 MB, in envelopes under the default body limit: more than the stalled socket's
      // buffers take (a loopback send buffer grows to 4 MB), so the relay is left with a write
      // that does not finish, or drops that stream.
      const count = 180;
      for (let i = 0; i < count; i++) {
        // A relay held up by the stalled client would leave a post unanswered for good.
        const res = await post(relay.url, ch, envelope({ i }, 29000), {}, AbortSignal.timeout(20000))
          .catch((err) => assert.fail(`post ${i + 1} was held up: ${err.message}`));
        assert.equal(res.status, 200);
        await res.arrayBuffer();
      }
      try {
        await reader.until(() => reader.records().length === count, 10000);
      } catch (err) {
        err.message += `\nreader's stream ended: ${reader.ended}\nrelay log:\n${relay.log}`;
        throw err;
      }
      assert.deepEqual(reader.records().map((r) => r.q), Array.from({ length: count }, (_, i) => i + 1));
      assert.equal(reader.ended, false, 'the reader kept its stream');
    } finally {
      reader?.cancel();
      sock.destroy();
    }
  });

  test('a stream whose client stopped reading is dropped, and frees its place', async () => {
    const relay = await startRelay({ args: ['--streams-per-network', '1', '--write-timeout', '500ms', '--rate', '100000', '--burst', '100000'] });
    const sock = net.connect(relay.port, '127.0.0.1');
    try {
      const ch = channel(6);
      sock.pause();
      await new Promise((r) => sock.on('connect', r));
      sock.write(`GET /api/desk?d=${ch}&stream=1&after=0 HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n`);
      await new Promise((r) => setTimeout(r, 100));
      // The only place is taken.
      assert.match(await (await stream(relay.url, ch, 0)).text(), /event: fallback/);
      const placeFree = async () => {
        const text = await (await fetch(`${relay.url}?d=${ch}&stream=1&after=999999`, {
          headers: { Accept: 'text/event-stream' },
          signal: AbortSignal.timeout(1000),
        })).text().catch(() => 'still open');
        return !/event: fallback/.test(text);
      };
      // Records pile up for the stalled client until its queue overflows or a write times out.
      let posted = 0;
      const deadline = Date.now() + 15000;
      while (!(await placeFree())) {
        assert.ok(Date.now() < deadline, 'the stalled stream was never dropped');
        await Promise.all(Array.from({ length: 20 }, () => post(relay.url, ch, envelope({ i: ++posted }, 29000)).then((r) => r.arrayBuffer())));
      }
      assert.ok(posted > 0);
      // Dropped with a reset: a graceful close would leave the relay's end of the connection
      // with the kernel, holding the unsent records for a client that never reads them.
      const left = () => relayEnd(relay.port, sock.localPort, 'all');
      const gone = Date.now() + 10000;
      while (left() !== '') {
        assert.ok(Date.now() < gone, `the relay's end is left: ${left()}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    } finally {
      sock.destroy();
      await relay.close();
    }
  });

  test('a stream socket\'s send buffer is capped', async () => {
    const relay = await startRelay({ args: ['--stream-send-buffer', '65536'] });
    const sock = net.connect(relay.port, '127.0.0.1');
    try {
      await streamSpoke(sock, channel(7));
      // Linux doubles the cap.
      const line = relayEnd(relay.port, sock.localPort, 'established');
      assert.match(line, /skmem:\([^)]*\btb131072\b/, line);
    } finally {
      sock.destroy();
      await relay.close();
    }
  });

  test('a stream\'s client that keeps sending is cut off', async () => {
    const relay = await startRelay();
    const sock = net.connect(relay.port, '127.0.0.1');
    try {
      await streamSpoke(sock, channel(8));
      const closed = new Promise((r) => sock.on('close', r));
      sock.on('error', () => {});
      sock.on('data', () => {});
      // A few bytes are no matter; a steady upload is.
      sock.write('x'.repeat(100));
      let sent = 100;
      const timer = setInterval(() => {
        if (!sock.destroyed && sent < (8 << 20)) {
          sock.write(Buffer.alloc(16384, 120));
          sent += 16384;
        }
      }, 5);
      try {
        await Promise.race([closed, new Promise((_, reject) => setTimeout(() => reject(new Error(`still open after ${sent} bytes`)), 20000))]);
      } finally {
        clearInterval(timer);
      }
      assert.ok(sent < (8 << 20), `closed after ${sent} bytes`);
    } finally {
      sock.destroy();
      await relay.close();
    }
  });
});
