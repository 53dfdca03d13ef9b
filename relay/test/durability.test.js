// What the store keeps: across restarts, through a kill -9 in the middle of a burst of posts, and
// under retention by count and by age.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { STORE, channel, envelope, post, records, startRelay, stream, tagOf } from './harness.js';

describe('durability', () => {
  test('records survive a restart and numbering goes on', async () => {
    const relay = await startRelay();
    try {
      const ch = channel(1);
      for (let i = 1; i <= 3; i++) await post(relay.url, ch, envelope({ i }));
      await relay.restart();
      const kept = await records(relay.url, ch, 0);
      assert.deepEqual(kept.records.map((r) => [r.q, tagOf(r.e).i]), [[1, 1], [2, 2], [3, 3]]);
      assert.equal(kept.last, 3);
      assert.deepEqual(await (await post(relay.url, ch, envelope({ i: 4 }))).json(), { q: 4 });
    } finally {
      await relay.close();
    }
  });

  test('kill -9 during a burst loses no acknowledged record and leaves no gap', async () => {
    const relay = await startRelay({ args: ['--rate', '100000', '--burst', '100000'] });
    try {
      const ch = channel(2);
      const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
      const acked = new Map();  // q -> envelope
      let sent = 0;
      let killed = false;
      const one = (n) =>
        new Promise((resolve) => {
          const body = JSON.stringify(envelope({ n }, n % 200));
          const req = http.request(`${relay.url}?d=${ch}`, {
            method: 'POST',
            agent,
            headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
          }, (res) => {
            let text = '';
            res.setEncoding('utf8');
            res.on('data', (d) => { text += d; });
            res.on('end', () => {
              if (res.statusCode === 200) acked.set(JSON.parse(text).q, JSON.parse(body));
              resolve();
            });
            res.on('error', resolve);
          });
          req.on('error', resolve);
          req.end(body);
        });
      // 16 posters, at most 1500 posts; the relay is killed once 300 are acknowledged.
      const workers = Array.from({ length: 16 }, async () => {
        while (!killed && sent < 1500) {
          const n = ++sent;
          await one(n);
          if (acked.size >= 300 && !killed) {
            killed = true;
            await relay.kill9();
          }
        }
      });
      await Promise.all(workers);
      agent.destroy();
      assert.ok(killed, 'the relay was killed mid-burst');
      assert.ok(acked.size >= 300);

      await relay.start();
      const kept = await records(relay.url, ch, 0);
      console.log(`sent ${sent}, acknowledged ${acked.size}, kept ${kept.records.length}`);
      const qs = kept.records.map((r) => r.q);
      assert.deepEqual(qs, Array.from({ length: qs.length }, (_, i) => i + 1), 'no gap');
      assert.equal(kept.last, qs.length);
      const byQ = new Map(kept.records.map((r) => [r.q, r.e]));
      for (const [q, envelope] of acked) assert.deepEqual(byQ.get(q), envelope, `record ${q}`);
      // Numbering goes on from the last stored record.
      assert.deepEqual(await (await post(relay.url, ch, envelope({ after: 'crash' }))).json(), { q: qs.length + 1 });
    } finally {
      await relay.close();
    }
  });
});

// The SQLite store's own files; a Redis keeps its records elsewhere.
describe('a damaged store', { skip: STORE === 'redis' }, () => {
  // Each case damages a stopped relay's files; the relay must refuse them, say so once, and
  // leave them as they are instead of starting over from 1.
  const cases = [
    ['the database emptied', (db) => fs.truncateSync(db, 0)],
    ['the database deleted', (db) => fs.rmSync(db)],
    ['pages of the database overwritten', (db) => {
      const bytes = fs.readFileSync(db);
      for (let i = 4096; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
      fs.writeFileSync(db, bytes);
    }],
  ];
  for (const [name, damage] of cases) {
    test(`${name}: every request gets 503, one log line, files untouched`, async () => {
      const relay = await startRelay();
      try {
        const ch = channel(7);
        for (let i = 1; i <= 200; i++) await post(relay.url, ch, envelope({ i }, 300));
        await relay.stop();
        const db = path.join(relay.dataDir, 'relay.db');
        damage(db);
        const digest = () => Object.fromEntries(fs.readdirSync(relay.dataDir).map((f) =>
          [f, crypto.createHash('sha256').update(fs.readFileSync(path.join(relay.dataDir, f))).digest('hex')]));
        const before = digest();
        await relay.start();
        assert.equal((await post(relay.url, ch, envelope('after'))).status, 503);
        assert.equal((await fetch(`${relay.url}?d=${ch}&after=0`)).status, 503);
        assert.equal((await fetch(`${relay.url}?d=${channel(8)}&after=0`)).status, 503);
        assert.equal((await stream(relay.url, ch, 0)).status, 503);
        assert.equal((await post(relay.url, channel(8), envelope('new'))).status, 503);
        await relay.stop();
        const lines = relay.log.split('\n').filter((l) => /damaged/.test(l));
        assert.equal(lines.length, 1, relay.log);
        assert.match(lines[0], /not served/);
        assert.deepEqual(digest(), before);
      } finally {
        await relay.close();
      }
    });
  }
});

describe('retention', () => {
  test('a channel keeps its newest records', async () => {
    const relay = await startRelay({ args: ['--keep-records', '3'] });
    try {
      const ch = channel(3);
      for (let i = 1; i <= 5; i++) await post(relay.url, ch, envelope({ i }));
      const kept = await records(relay.url, ch, 0);
      assert.deepEqual(kept.records.map((r) => r.q), [3, 4, 5]);
      assert.equal(kept.last, 5);
    } finally {
      await relay.close();
    }
  });

  test('old records go, and a quiet channel is forgotten and counts from 1 again', async () => {
    const relay = await startRelay({ args: ['--keep-age', '2s', '--sweep-every', '100ms'] });
    try {
      const quiet = channel(4), busy = channel(5);
      // The busy channel's old record goes first, so it is gone by the sweep that forgets the
      // quiet channel.
      await post(relay.url, busy, envelope({ old: true }));
      await post(relay.url, quiet, envelope({ old: true }));
      await post(relay.url, quiet, envelope({ old: 2 }));
      await new Promise((r) => setTimeout(r, 1000));
      await post(relay.url, busy, envelope({ fresh: true }));
      // Wait for the sweep that forgets the quiet channel; the fresh record is 1 s old then.
      const deadline = Date.now() + 5000;
      while ((await records(relay.url, quiet, 0)).last !== 0) {
        assert.ok(Date.now() < deadline, 'the quiet channel was forgotten');
        await new Promise((r) => setTimeout(r, 50));
      }
      const b = await records(relay.url, busy, 0);
      assert.deepEqual(b.records.map((r) => tagOf(r.e)), [{ fresh: true }], 'the old record went');
      assert.equal(b.last, 2, 'a channel with a recent record keeps its count');
      assert.deepEqual(await records(relay.url, quiet, 0), { records: [], last: 0 });
      assert.deepEqual(await (await post(relay.url, quiet, envelope({ again: 1 }))).json(), { q: 1 });
    } finally {
      await relay.close();
    }
  });
});

// A log that holds records the database lacks, found without its index: a crash always leaves
// the index, so this is a log cut short or otherwise tampered with, which SQLite would replay
// without a word only up to where it ends.
describe('a log without its index', { skip: STORE === 'redis' }, () => {
  const digest = (dir) => Object.fromEntries(fs.readdirSync(dir).map((f) =>
    [f, crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, f))).digest('hex')]));
  // How each case leaves relay.db-wal once relay.db-shm is gone; frame: bytes of one log frame.
  const cases = [
    ['left whole', () => {}],
    ['cut at a frame boundary', (wal, frame) => fs.truncateSync(wal, fs.statSync(wal).size - 20 * frame)],
    ['cut mid-frame', (wal, frame) => fs.truncateSync(wal, fs.statSync(wal).size - 20 * frame - 1000)],
  ];
  for (const [name, cut] of cases) {
    test(`${name}: refused with one line naming --accept-log, which then starts from what the log holds`, async () => {
      const relay = await startRelay();
      try {
        const ch = channel(9);
        // Few enough that no copy of the log into the database has run.
        for (let i = 1; i <= 100; i++) assert.equal((await post(relay.url, ch, envelope({ i }))).status, 200);
        await relay.kill9();
        const wal = path.join(relay.dataDir, 'relay.db-wal');
        fs.rmSync(path.join(relay.dataDir, 'relay.db-shm'));
        const frame = 24 + fs.readFileSync(wal).readUInt32BE(8);
        cut(wal, frame);
        const before = digest(relay.dataDir);

        await relay.start();
        assert.equal((await post(relay.url, ch, envelope('after'))).status, 503);
        assert.equal((await fetch(`${relay.url}?d=${ch}&after=0`)).status, 503);
        assert.equal((await stream(relay.url, ch, 0)).status, 503);
        await relay.stop();
        const lines = relay.log.split('\n').filter((l) => /damaged/.test(l));
        assert.equal(lines.length, 1, relay.log);
        assert.match(lines[0], /write-ahead log holds \d+ pages not yet in the database.*relay\.db-shm.*--accept-log/);
        assert.deepEqual(digest(relay.dataDir), before, 'the files are left as they were');

        // Taken as it is, the log gives what it holds, gapless, and numbering goes on from there.
        const accepted = await startRelay({ dataDir: relay.dataDir, args: ['--accept-log'] });
        try {
          const kept = await records(accepted.url, ch, 0);
          assert.ok(kept.last >= 1 && kept.last <= 100, String(kept.last));
          if (name === 'left whole') assert.equal(kept.last, 100);
          assert.deepEqual(kept.records.map((r) => r.q), Array.from({ length: kept.last }, (_, i) => i + 1));
          assert.deepEqual(await (await post(accepted.url, ch, envelope('next'))).json(), { q: kept.last + 1 });
        } finally {
          await accepted.close();
        }
      } finally {
        await relay.close();
      }
    });
  }
});
