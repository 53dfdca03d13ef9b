// Several relay instances on one Redis, as behind a load balancer: one numbering per channel
// whichever instance takes a post, records reaching streams on every instance, shared presence,
// and no acknowledged record lost when an instance or Redis itself dies mid-burst.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { channel, envelope, post, readEvents, records, startRedis, startRelay, stream, tagOf } from './harness.js';

const FAST = ['--rate', '100000', '--burst', '100000'];

async function startInstances(n, redisOptions) {
  const redis = await startRedis(redisOptions);
  const relays = [];
  for (let i = 0; i < n; i++) relays.push(await startRelay({ redis, args: FAST }));
  return {
    redis,
    relays,
    async close() {
      for (const r of relays) await r.close();
      await redis.close();
    },
  };
}

/** One post; the number it was given, or null when it was not acknowledged. */
async function tryPost(url, ch, body) {
  try {
    const res = await post(url, ch, body);
    const text = await res.text();
    return res.status === 200 ? JSON.parse(text).q : null;
  } catch {
    return null;  // the instance is gone
  }
}

/**
 * Posters that spread posts over the instances (each poster moves on to the next one after every
 * post) until stop() or `limit` posts. Every acknowledged number is kept with its envelope.
 */
function burst(urls, ch, { posters = 12, limit = 3000 } = {}) {
  const acked = [];  // [q, envelope]
  let sent = 0;
  let refused = 0;
  let stopped = false;
  const done = Promise.all(Array.from({ length: posters }, async (_, k) => {
    let at = k;
    while (!stopped && sent < limit) {
      const n = ++sent;
      const e = envelope({ n, via: at % urls.length }, n % 97);
      const q = await tryPost(urls[at % urls.length], ch, e);
      if (q === null) refused++;
      else acked.push([q, e]);
      at++;
    }
  }));
  return {
    acked,
    /** Settles once `limit` posts were made (or stop() was called). */
    done,
    get sent() { return sent; },
    get refused() { return refused; },
    async until(pred, ms = 20000) {
      const deadline = Date.now() + ms;
      while (!pred()) {
        if (Date.now() > deadline || sent >= limit) throw new Error(`burst: ${acked.length} acknowledged of ${sent}`);
        await new Promise((r) => setTimeout(r, 5));
      }
    },
    stop() {
      stopped = true;
      return done;
    },
  };
}

/** What a fault must never do: lose an acknowledged record, give a number twice, leave a gap. */
async function assertIntact(url, ch, acked) {
  const kept = await records(url, ch, 0);
  const qs = kept.records.map((r) => r.q);
  assert.deepEqual(qs, Array.from({ length: qs.length }, (_, i) => i + 1), 'numbers 1..last, no gap');
  assert.equal(kept.last, qs.length);
  const ackedQs = acked.map(([q]) => q);
  assert.equal(new Set(ackedQs).size, ackedQs.length, 'no number acknowledged twice');
  const byQ = new Map(kept.records.map((r) => [r.q, r.e]));
  for (const [q, e] of acked) assert.deepEqual(byQ.get(q), e, `record ${q}`);
  return kept;
}

const inOrder = (s, last) => assert.deepEqual(s.records().map((r) => r.q), Array.from({ length: last }, (_, i) => i + 1));

describe('relay instances sharing one Redis', () => {
  for (const n of [2, 3]) {
    test(`${n} instances: posts spread over them are numbered once each, and every stream gets them all in order`, async () => {
      const { relays, close } = await startInstances(n);
      try {
        const ch = channel(n);
        const streams = await Promise.all(relays.map(async (r) => readEvents(await stream(r.url, ch, 0))));
        await Promise.all(streams.map((s) => s.until(() => s.events.length > 0)));
        const b = burst(relays.map((r) => r.url), ch, { limit: 600 });
        await b.done;
        assert.equal(b.refused, 0);
        assert.equal(b.acked.length, 600);
        const kept = await assertIntact(relays[0].url, ch, b.acked);
        assert.equal(kept.last, 600);
        // Every instance answers reads from the same records.
        for (const r of relays.slice(1)) assert.deepEqual(await records(r.url, ch, 0), kept);
        for (const s of streams) {
          await s.until(() => s.records().length >= 600, 10000);
          inOrder(s, 600);
          s.cancel();
        }
      } finally {
        await close();
      }
    });
  }

  test('a stream on one instance receives a post made on another at once', async () => {
    const { relays: [a, b], close } = await startInstances(2);
    try {
      const ch = channel(10);
      await post(b.url, ch, envelope({ before: 1 }));
      const s = readEvents(await stream(a.url, ch, 0));
      await s.until(() => s.records().length === 1);
      const posted = Date.now();
      assert.deepEqual(await (await post(b.url, ch, envelope({ from: 'b' }))).json(), { q: 2 });
      await s.until(() => s.records().length === 2);
      assert.deepEqual(tagOf(s.records()[1].e), { from: 'b' });
      assert.ok(s.events.at(-1).at - posted < 1000, 'pushed, not polled');
      s.cancel();
    } finally {
      await close();
    }
  });

  test('presence seen through one instance is answered by another', async () => {
    const { relays: [a, b], close } = await startInstances(2);
    try {
      const ch = channel(11);
      const t0 = Date.now();
      await (await fetch(`${a.url}?d=${ch}&m=beef01&online=1`)).json();
      await (await fetch(`${b.url}?d=${ch}&m=0123456789abcdef&online=1`)).json();
      const seen = (await (await fetch(`${a.url}?d=${ch}&m=&online=1`)).json()).online;
      assert.deepEqual(Object.keys(seen).sort(), ['0123456789abcdef', 'beef01']);
      for (const ms of Object.values(seen)) assert.ok(ms >= t0 - 5 && ms <= Date.now() + 5);
      assert.deepEqual(await (await fetch(`${b.url}?d=${channel(12)}&m=&online=1`)).json(), { online: {} });
    } finally {
      await close();
    }
  });

  test('killing one of three instances mid-burst loses no acknowledged record', async () => {
    const { relays, close } = await startInstances(3);
    try {
      const ch = channel(20);
      const b = burst(relays.map((r) => r.url), ch);
      await b.until(() => b.acked.length >= 300);
      await relays[1].kill9();
      const atKill = b.acked.length;
      // The other two go on taking posts.
      await b.until(() => b.acked.length >= atKill + 300);
      await b.stop();
      console.log(`sent ${b.sent}, acknowledged ${b.acked.length}, refused ${b.refused}`);
      assert.ok(b.refused > 0, 'posts to the dead instance failed');
      await assertIntact(relays[0].url, ch, b.acked);
      // The killed instance comes back to the same numbering.
      await relays[1].start();
      const last = (await records(relays[2].url, ch, 0)).last;
      assert.deepEqual(await (await post(relays[1].url, ch, envelope({ back: 1 }))).json(), { q: last + 1 });
    } finally {
      await close();
    }
  });

  test('Redis restarted mid-stream: posts are refused meanwhile, streams stay open and catch up, nothing acknowledged is lost', async () => {
    const { redis, relays: [a, b], close } = await startInstances(2);
    try {
      const ch = channel(30);
      const streams = [readEvents(await stream(a.url, ch, 0)), readEvents(await stream(b.url, ch, 0))];
      await Promise.all(streams.map((s) => s.until(() => s.events.length > 0)));
      const bu = burst([a.url, b.url], ch, { posters: 4, limit: 100000 });
      await bu.until(() => bu.acked.length >= 200);
      await redis.kill9();
      const refusedBefore = bu.refused;
      await bu.until(() => bu.refused >= refusedBefore + 20);
      const whileDown = bu.acked.length;
      await redis.start();
      await bu.until(() => bu.acked.length >= whileDown + 200);
      await bu.stop();
      console.log(`sent ${bu.sent}, acknowledged ${bu.acked.length}, refused ${bu.refused}`);
      const kept = await assertIntact(a.url, ch, bu.acked);
      for (const s of streams) {
        await s.until(() => s.records().length >= kept.last, 10000);
        inOrder(s, kept.last);
        assert.equal(s.ended, false, 'the stream stayed open');
        assert.deepEqual(s.records().map((r) => r.e), kept.records.map((r) => r.e));
        s.cancel();
      }
    } finally {
      await close();
    }
  });

  test('a Redis that does not sync every write is refused at start, unless weaker durability is accepted', async () => {
    const redis = await startRedis({ args: ['--appendfsync', 'everysec'] });
    try {
      // It listens before the settings are read, so it may or may not have said so by then.
      let said;
      try {
        const refused = await startRelay({ redis });
        const { code } = await refused.exited;
        said = `exited (${code}): ${refused.log}`;
        await refused.close();
      } catch (err) {
        said = err.message;
      }
      assert.match(said, /exited \(1\)/);
      assert.match(said, /appendfsync everysec/);
      assert.match(said, /set appendonly yes and appendfsync always/);
      assert.match(said, /--redis-weak-durability/);
      const relay = await startRelay({ redis, args: ['--redis-weak-durability'] });
      try {
        assert.deepEqual(await (await post(relay.url, channel(40), envelope({ v: 1 }))).json(), { q: 1 });
      } finally {
        await relay.close();
      }
    } finally {
      await redis.close();
    }
  });
});
