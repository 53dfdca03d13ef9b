// The relay client against the real lumora-relay on a loopback port, with real time.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { RELAY_LIMITED, RELAY_NO_ANSWER, fetchAfter, listen, online, post } from '../../page/src/desk/relay.js';
import { channel, envelope, startRelay, tagOf } from '../../relay/test/harness.js';
import { until } from '../support/until.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A consumer like the page's record chain: applies records in order, each exactly once. */
function follow(ch, io) {
  const t = { applied: [], delivered: [], statuses: [], last: 0 };
  t.listener = listen(ch, {
    after: () => t.last,
    onRecords: (records) => {
      t.delivered.push(...records.map((r) => r.q));
      for (const r of [...records].sort((a, b) => a.q - b.q)) {
        if (r.q === t.last + 1) {
          t.applied.push(r);
          t.last = r.q;
        }
      }
    },
    onStatus: (s) => t.statuses.push(s),
  }, io);
  return t;
}

describe('relay client with the real relay', { concurrency: true }, () => {
  test('post, fetchAfter and online round trip; refusals carry their sentences', async () => {
    const relay = await startRelay({ args: ['--rate', '5', '--burst', '8'] });
    try {
      const io = { base: relay.url };
      const ch = channel(1);
      const envelope = { v: 1, n: '00112233445566778899aabb', c: 'c2VhbGVk' };
      assert.deepEqual(await post(ch, envelope, io), { q: 1 });
      assert.deepEqual(await post(ch, { ...envelope, c: 'AA==' }, io), { q: 2 });
      const all = await fetchAfter(ch, 0, io);
      assert.equal(all.last, 2);
      assert.deepEqual(all.records.map((r) => [r.q, r.e]), [[1, envelope], [2, { ...envelope, c: 'AA==' }]]);
      assert.deepEqual((await fetchAfter(ch, 2, io)), { records: [], last: 2 });

      const who = await online(ch, '0011223344556677', io);
      assert.deepEqual(Object.keys(who.online), ['0011223344556677']);
      assert.ok(Math.abs(who.online['0011223344556677'] - Date.now()) < 2000);
      assert.deepEqual(Object.keys((await online(ch, '', io)).online), ['0011223344556677']);

      // A channel the relay cannot use: 400, at once.
      const t0 = Date.now();
      await assert.rejects(post('not-a-channel', envelope, io), (e) => e.message === RELAY_NO_ANSWER && e.status === 400);
      assert.ok(Date.now() - t0 < 300, 'not retried');

      // Over the rate: the limiting sentence and the relay's Retry-After.
      let limited;
      for (let i = 0; i < 12 && !limited; i++) {
        await online(ch, '', io).catch((e) => { limited = e; });
      }
      assert.ok(limited, 'the relay refused at last');
      assert.equal(limited.message, RELAY_LIMITED);
      assert.equal(limited.status, 429);
      assert.ok(limited.retryAfterMs >= 1000, String(limited.retryAfterMs));
    } finally {
      await relay.close();
    }
  });

  test('a record posted while the relay restarts mid-stream arrives once, in order', async () => {
    const relay = await startRelay();
    const io = { base: relay.url };
    const ch = channel(2);
    const t = follow(ch, io);
    try {
      await until(() => t.statuses.at(-1)?.state === 'live');
      await post(ch, envelope({ n: 1 }), io);
      await until(() => t.last === 1);

      await relay.stop();
      const posting = post(ch, envelope({ n: 2 }), io);  // tried again while the relay is away
      await sleep(300);
      await relay.start();
      assert.deepEqual(await posting, { q: 2 });
      await post(ch, envelope({ n: 3 }), io);

      await until(() => t.last === 3 && t.statuses.at(-1).state === 'live');
      assert.deepEqual(t.applied.map((r) => [r.q, tagOf(r.e).n]), [[1, 1], [2, 2], [3, 3]]);
      assert.ok(t.delivered.includes(2));
      const states = t.statuses.map((s) => s.state);
      assert.ok(states.some((s) => s === 'reconnecting' || s === 'polling'), states.join());
      assert.equal(states.at(-1), 'live');
    } finally {
      t.listener.stop();
      await relay.close();
    }
  });

  test('a healthy stream closed by the relay is reopened and stays live', async () => {
    const relay = await startRelay({ args: ['--stream-max-age', '6500ms'] });
    const io = { base: relay.url };
    const ch = channel(3);
    const t = follow(ch, io);
    try {
      await until(() => t.statuses.at(-1)?.state === 'live');
      await post(ch, envelope({ n: 1 }), io);
      await until(() => t.last === 1);
      // The relay closes the stream within 6.5 s and the client reopens it 1 s later; the next
      // record can only come through the reopened stream, as no poll runs while live.
      await sleep(7800);
      await post(ch, envelope({ n: 2 }), io);
      await until(() => t.last === 2);
      assert.deepEqual(t.statuses.map((s) => s.state).filter((s) => s !== 'live'), ['connecting']);
      assert.deepEqual(t.applied.map((r) => r.q), [1, 2]);
    } finally {
      t.listener.stop();
      await relay.close();
    }
  });
});
