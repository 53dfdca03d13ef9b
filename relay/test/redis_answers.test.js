// A Redis that answers wrongly, against the real relay: a stand-in on loopback gives numbers out
// of range, records that are not envelopes and answers far too large. None may reach a client as
// an acknowledgement or a record; each is a store error (503), the link is made again, and the
// log gets one short line.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { STORE, channel, envelope, post, readEvents, startRelay, stream, until } from './harness.js';
import { startFakeRedis } from './fake_redis.js';

const FAST = ['--rate', '100000', '--burst', '100000'];
const GOOD = envelope('good');
const row = (q, e, ts = '1700000000000') => [String(q) + '-0', ['t', ts, 'e', e]];


/** Peak resident memory of a process, in MiB. */
function peakMiB(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

// The stand-in speaks for Redis whichever store the other suites use; it runs once, with Redis.
describe('wrong answers from Redis', { skip: STORE !== 'redis' }, () => {
  let fake, relay;
  before(async () => {
    fake = await startFakeRedis();
    relay = await startRelay({ redisUrl: fake.url, args: FAST });
    await until(async () => (await post(relay.url, channel(1), GOOD)).status === 200, () => relay.log);
  });
  after(async () => {
    await relay.close();
    await fake.close();
  });
  const reset = () => {
    let q = 100;
    fake.post = () => [String(++q), String(Date.now())];
    fake.read = () => ['0', [], 0];
    fake.presence = () => [];
  };

  const posts = [
    ['a negative number', ['-5', '1700000000000']],
    ['a number past 2^63', ['9223372036854775807', '1700000000000']],
    ['2^53, past what a page reads exactly', ['9007199254740992', '1700000000000']],
    ['a fraction', ['1.5', '1700000000000']],
    ['a negative time', ['7', '-1']],
    ['one value only', ['7']],
    ['a status instead of an array', { status: 'OK' }],
  ];
  for (const [name, answer] of posts) {
    test(`a post answered with ${name} is not acknowledged, and the next one is`, async () => {
      reset();
      const before = fake.connections;
      fake.post = () => answer;
      const res = await post(relay.url, channel(2), GOOD);
      assert.equal(res.status, 503);
      assert.deepEqual(await res.json(), { error: 'store unavailable' });
      reset();
      await until(async () => (await post(relay.url, channel(2), GOOD)).status === 200, 'posts work again');
      assert.ok(fake.connections > before, 'the link was made again');
    });
  }

  const reads = [
    ['an envelope with an event inside', ['1', [row(1, '{"v":1,"n":"00112233445566778899aabb","c":"AA=="}\n\ndata: {"q":777}')], 0]],
    ['an envelope with more members', ['1', [row(1, '{"v":1,"n":"00112233445566778899aabb","c":"AA==","q":777}')], 0]],
    ['text that is not JSON', ['1', [row(1, 'data: {"q":777}')], 0]],
    ['a record numbered 0', ['1', [row(0, JSON.stringify(GOOD))], 0]],
    ['a record numbered 2^53', ['9007199254740992', [row('9007199254740992', JSON.stringify(GOOD))], 0]],
    ['records out of order', ['2', [row(2, JSON.stringify(GOOD)), row(1, JSON.stringify(GOOD))], 0]],
    ['a record past the last', ['1', [row(2, JSON.stringify(GOOD))], 0]],
    ['a last that is not a number', ['many', [], 0]],
    ['a time past 2^53', ['1', [row(1, JSON.stringify(GOOD), '9007199254740993')], 0]],
  ];
  for (const [name, answer] of reads) {
    test(`a read answered with ${name} gets 503, and a stream never carries it`, async () => {
      reset();
      fake.read = () => answer;
      const res = await fetch(`${relay.url}?d=${channel(3)}&after=0`);
      assert.equal(res.status, 503);
      const s = readEvents(await stream(relay.url, channel(3), 0));
      await s.until(() => s.ended, 10000);
      assert.doesNotMatch(s.raw.text, /777|data: \{"q":/);
      reset();
      await until(async () => (await fetch(`${relay.url}?d=${channel(3)}&after=0`)).status === 200, 'reads work again');
    });
  }

  test('the read of a good record still serves it as posted', async () => {
    reset();
    fake.read = () => ['1', [row(1, JSON.stringify(GOOD))], 0];
    const res = await fetch(`${relay.url}?d=${channel(3)}&after=0`);
    assert.deepEqual(await res.json(), { records: [{ q: 1, ts: 1700000000000, e: GOOD }], last: 1 });
  });

  test('presence answered with a time out of range gets 503', async () => {
    reset();
    fake.presence = () => ['ab', '-3'];
    assert.equal((await fetch(`${relay.url}?d=${channel(4)}&m=ab&online=1`)).status, 503);
    fake.presence = () => ['ab', '1700000000000'];
    await until(async () => {
      const res = await fetch(`${relay.url}?d=${channel(4)}&m=ab&online=1`);
      return res.status === 200 && (await res.json()).online.ab === 1700000000000;
    }, 'presence works again');
  });

  test('a fan-out message that is not a record reaches no stream, and the subscription is made again', async () => {
    reset();
    const ch = channel(5);
    const s = readEvents(await stream(relay.url, ch, 0));
    await s.until(() => s.events.length > 0);
    const subscribes = fake.subscribes;
    fake.publish(`${ch} 1 1700000000000 {"v":1,"n":"00112233445566778899aabb","c":"AA=="}\n\ndata: {"q":777}`);
    await until(() => fake.subscribes > subscribes, 'subscribed again');
    // A right record after it still goes out.
    fake.read = () => ['1', [row(1, JSON.stringify(GOOD))], 0];
    fake.publish(`${ch} 1 1700000000000 ${JSON.stringify(GOOD)}`);
    await s.until(() => s.records().length > 0, 10000);
    assert.deepEqual(s.records(), [{ q: 1, ts: 1700000000000, e: GOOD }]);
    assert.doesNotMatch(s.raw.text, /777/);
    s.cancel();
  });

  test('an answer of 64 MB is refused without holding it, and the log gets one short line', { timeout: 60000 }, async () => {
    reset();
    const huge = 'x'.repeat(64 << 20);
    fake.post = () => ({ raw: `-ERR ${huge}\r\n` });
    const res = await post(relay.url, channel(6), GOOD);
    assert.equal(res.status, 503);
    reset();
    await until(async () => (await post(relay.url, channel(6), GOOD)).status === 200, 'posts work again');
    const peak = peakMiB(relay.pid);
    assert.ok(peak < 64, `peak resident memory ${peak.toFixed(0)} MiB`);
    const long = relay.log.split('\n').filter((l) => l.length > 300);
    assert.deepEqual(long.map((l) => l.slice(0, 100)), []);
  });
});

describe('a slow Redis', { skip: STORE !== 'redis' }, () => {
  test('answering 3 s late: the relay listens at once, answers 503 until it is set up, then posts', { timeout: 120000 }, async () => {
    const fake = await startFakeRedis();
    fake.delayMs = 3000;
    // startRelay gives up unless the relay listens within 10 s; setting up takes longer here.
    const relay = await startRelay({ redisUrl: fake.url, args: FAST, waitReady: false });
    try {
      const early = await post(relay.url, channel(1), GOOD);
      assert.equal(early.status, 503);
      assert.equal((await fetch(`${relay.url}?d=${channel(1)}&after=0`)).status, 503);
      assert.equal((await stream(relay.url, channel(1), 0)).status, 503);
      await until(async () => (await post(relay.url, channel(1), GOOD)).status === 200, () => relay.log, 90000);
    } finally {
      await relay.close();
      await fake.close();
    }
  });

  test('settings read late that are not durable stop the relay with their sentence, nothing acknowledged meanwhile', { timeout: 60000 }, async () => {
    const fake = await startFakeRedis();
    fake.delayMs = 1000;
    fake.config.appendfsync = 'everysec';
    const relay = await startRelay({ redisUrl: fake.url, args: FAST, waitReady: false });
    try {
      let done = false;
      relay.exited.then(() => { done = true; });
      const statuses = new Set();
      while (!done) {
        try {
          statuses.add((await post(relay.url, channel(1), GOOD)).status);
        } catch {
          // gone
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual([...statuses].filter((s) => s !== 503), []);
      assert.equal((await relay.exited).code, 1);
      assert.match(relay.log, /appendfsync everysec.*--redis-weak-durability/);
    } finally {
      await relay.close();
      await fake.close();
    }
  });
});
