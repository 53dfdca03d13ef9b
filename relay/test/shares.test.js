// Networks share the relay: connection slots and the memory of unsent answers. Clients bind to
// loopback addresses of different /24 networks (127.0.N.x), which the relay tells apart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { describe, test } from 'node:test';
import { channel, envelope, post, startRelay } from './harness.js';

/** One request on a connection of its own from `from`; resolves with status and body text. */
function request(port, from, path, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method, localAddress: from, agent: false,
      headers: body ? { 'Content-Type': 'application/json' } : {} }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** A raw connection from `from` that sends `text` and then holds still, never reading. */
function hold(port, from, text) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: '127.0.0.1', localAddress: from });
    sock.on('error', () => {});
    sock.on('connect', () => {
      if (text) sock.write(text);
      resolve(sock);
    });
    sock.on('close', () => resolve(sock));
  });
}

/** A relay's resident memory now and at its peak, in MiB. */
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

describe('connection slots', () => {
  const args = ['--max-connections', '64', '--connections-per-network', '48', '--header-timeout', '60s',
    '--rate', '100000', '--burst', '100000'];

  // Each attack fills every slot before a well-behaved client on another network asks.
  const attacks = [
    ['idle connections from one network', (port) =>
      Array.from({ length: 120 }, () => hold(port, '127.0.0.1'))],
    ['slow request heads from 20 networks', (port) =>
      Array.from({ length: 120 }, (_, i) => hold(port, `127.0.${10 + (i % 20)}.1`, 'GET /api/desk?d='))],
  ];
  for (const [name, attack] of attacks) {
    test(`a client on another network is answered during ${name}`, async () => {
      const relay = await startRelay({ args });
      const socks = [];
      try {
        socks.push(...await Promise.all(attack(relay.port)));
        await new Promise((r) => setTimeout(r, 200));
        const held = socks.filter((s) => !s.destroyed && s.readyState === 'open').length;
        assert.ok(held >= 48, `the attack holds ${held} connections`);
        const ch = channel(1);
        const statuses = [];
        for (let i = 0; i < 30; i++) {
          const res = i % 3 === 0
            ? await request(relay.port, '127.0.200.1', `/api/desk?d=${ch}`, { method: 'POST', body: JSON.stringify(envelope(i)) })
            : await request(relay.port, '127.0.200.1', `/api/desk?d=${ch}&after=0`);
          statuses.push(res.status);
        }
        assert.deepEqual(statuses, Array(30).fill(200));
      } finally {
        for (const s of socks) s.destroy();
        await relay.close();
      }
    });
  }
});

describe('memory of unsent answers', () => {
  test('5,000 readers that stop reading keep the relay under 512 MiB, and others are still answered', async () => {
    const relay = await startRelay({ args: ['--rate', '100000', '--burst', '100000', '--write-timeout', '60s'] });
    const socks = [];
    try {
      // About 4.5 MB of records: far more than the socket buffers of a client that stops reading.
      const ch = channel(1);
      let n = 0;
      await Promise.all(Array.from({ length: 16 }, async () => {
        while (n < 2000) {
          const res = await post(relay.url, ch, envelope({ i: ++n }, 1600));
          assert.equal(res.status, 200);
          await res.arrayBuffer();
        }
      }));
      const before = memory(relay.pid);

      // 5,000 readers over ten networks: 4,000 long answers and 1,000 streams replaying the
      // backlog. Each reads the first bytes, so its answer has begun, then stops reading.
      const readers = 5000;
      const started = [];
      for (let i = 0; i < readers; i += 250) {
        started.push(...await Promise.all(Array.from({ length: Math.min(250, readers - i) }, (_, k) => {
          const j = i + k;
          const path = j % 5 === 0 ? `/api/desk?d=${ch}&stream=1&after=0` : `/api/desk?d=${ch}&after=0`;
          return new Promise((resolve) => {
            const sock = net.connect({ port: relay.port, host: '127.0.0.1', localAddress: `127.0.${40 + (j % 10)}.1` });
            socks.push(sock);
            sock.on('error', () => resolve(false));
            sock.on('close', () => resolve(false));
            sock.once('data', () => {
              sock.pause();
              resolve(true);
            });
            sock.on('connect', () => sock.write(`GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`));
          });
        })));
      }
      assert.equal(started.filter(Boolean).length, readers, 'every reader got the start of its answer');

      // Until the relay's memory stops growing (bounded in time), the readers holding still.
      let last = memory(relay.pid).rss;
      for (let calm = 0, rounds = 0; calm < 8 && rounds < 120; rounds++) {
        await new Promise((r) => setTimeout(r, 250));
        const now = memory(relay.pid).rss;
        calm = now - last < 2 ? calm + 1 : 0;
        last = now;
      }
      const during = memory(relay.pid);
      console.log(`relay memory: ${before.rss.toFixed(0)} MiB before, ${during.peak.toFixed(0)} MiB at the peak with ${readers} readers holding still`);
      assert.ok(during.peak < 512, `peak ${during.peak.toFixed(0)} MiB`);

      // A client on another network still gets the whole long answer.
      const whole = await request(relay.port, '127.0.200.1', `/api/desk?d=${ch}&after=0`);
      assert.equal(whole.status, 200);
      const body = JSON.parse(whole.text);
      assert.equal(body.last, 2000);
      assert.equal(body.records.length, 2000);
    } finally {
      for (const s of socks) s.destroy();
      await relay.close();
    }
  });
});
