// New channels: each network may open only so many an hour, and a Redis near its memory bound
// takes no new ones while the channels it holds keep working.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STORE, channel, envelope, post, records, startRedis, startRelay, until } from './harness.js';

const FAST = ['--rate', '100000', '--burst', '100000'];
// Two client networks behind a trusted proxy on loopback.
const from = (address) => ({ 'X-Forwarded-For': address });
const A = from('10.1.1.7'), A2 = from('10.1.1.200'), B = from('10.2.2.7');


describe('new channels', () => {
  test('a network past its budget of new channels gets 429, yet posts to its channels and other networks go on', async () => {
    const relay = await startRelay({ args: [...FAST, '--new-channels', '4', '--trusted-proxy', '127.0.0.1'] });
    try {
      for (let i = 1; i <= 4; i++) {
        const res = await post(relay.url, channel(i), envelope({ i }), i % 2 ? A : A2);
        assert.deepEqual(await res.json(), { q: 1 }, `channel ${i}`);
      }
      const refused = await post(relay.url, channel(5), envelope('five'), A2);
      assert.equal(refused.status, 429);
      assert.match((await refused.json()).error, /new channels/);
      // 4 an hour: one more in 15 minutes.
      const wait = Number(refused.headers.get('retry-after'));
      assert.ok(wait >= 800 && wait <= 900, String(wait));
      assert.deepEqual(await records(relay.url, channel(5), 0), { records: [], last: 0 }, 'nothing stored');

      // Posts to a channel that is there cost nothing, even past the budget.
      for (let k = 2; k <= 6; k++) {
        assert.deepEqual(await (await post(relay.url, channel(1), envelope({ k }), A)).json(), { q: k });
      }
      assert.deepEqual(await (await post(relay.url, channel(6), envelope('b'), B)).json(), { q: 1 }, 'another network');
      assert.equal((await post(relay.url, channel(7), envelope('a'), A)).status, 429);
    } finally {
      await relay.close();
    }
  });
});

describe('a Redis near its memory bound', { skip: STORE !== 'redis' }, () => {
  test('refuses new channels with 507 and keeps posting to the ones it holds', { timeout: 120000 }, async () => {
    const redis = await startRedis({ args: ['--maxmemory', '8mb', '--maxmemory-policy', 'noeviction'] });
    const relay = await startRelay({ redis, args: [...FAST, '--new-channels', '1000000', '--redis-high-water', '50'] });
    try {
      const pad = 300;
      let opened = 0, refused = null;
      for (let i = 1; !refused; i++) {
        assert.ok(i < 20000, 'the relay never refused a new channel');
        const res = await post(relay.url, channel(i), envelope({ i }, pad));
        if (res.status === 200) opened++;
        else refused = res;
      }
      assert.equal(refused.status, 507);
      assert.match((await refused.json()).error, /full/);
      assert.ok(opened > 100, `${opened} channels opened first`);
      // Every channel it holds still takes posts, the first and the last alike.
      for (const ch of [channel(1), channel(opened)]) {
        assert.deepEqual(await (await post(relay.url, ch, envelope('more', pad))).json(), { q: 2 });
      }
      assert.equal((await post(relay.url, channel(50000), envelope('new'))).status, 507);
      await until(() => /maxmemory: new channels are refused/.test(relay.log), () => relay.log);
    } finally {
      await relay.close();
      await redis.close();
    }
  });

  test('a Redis without maxmemory is named at start as bounded only by the budget', async () => {
    const relay = await startRelay();
    try {
      await until(() => /no memory bound \(maxmemory 0\).*--new-channels/.test(relay.log), () => relay.log);
    } finally {
      await relay.close();
    }
  });
});
