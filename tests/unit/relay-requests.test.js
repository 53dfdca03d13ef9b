// post, fetchAfter and online against a scripted fetch and fake timers: request forms, answers,
// the retry waits and the refusals.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { RELAY_LIMITED, RELAY_NOT_SET_UP, RELAY_NO_ANSWER, fetchAfter, online, post } from '../../page/src/desk/relay.js';

const CH = '0123456789abcdef0123456789abcdef';
const BASE = 'https://relay.example/api/desk';

/**
 * A fetch that answers from a script, one entry per call, and timers that fire at once while
 * recording their delays (the 60 s request guard is left out of `waits`).
 */
function scripted(script) {
  const calls = [];
  const waits = [];
  let now = 1_000_000;
  const io = {
    base: BASE,
    now: () => now,
    fetch: async (url, init) => {
      calls.push({ url, init });
      const next = script.shift();
      if (!next) throw new Error('no more answers');
      if (next instanceof Error) throw next;
      return typeof next === 'function' ? next() : next;
    },
    setTimeout: (fn, ms) => {
      if (ms < 60000) {
        waits.push(ms);
        now += ms;
        queueMicrotask(fn);
      }
      return { ms };
    },
    clearTimeout: () => {},
  };
  return { io, calls, waits };
}

const json = (status, body, headers = {}) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });

describe('request forms', () => {
  test('post sends compact JSON with its content type and answers the relay\'s { q }', async () => {
    const { io, calls } = scripted([json(200, { q: 41 })]);
    const envelope = { v: 1, n: '00112233445566778899aabb', c: 'AAAA' };
    assert.deepEqual(await post(CH, envelope, io), { q: 41 });
    assert.equal(calls[0].url, `${BASE}?d=${CH}`);
    assert.equal(calls[0].init.method, 'POST');
    assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
    assert.equal(calls[0].init.body, JSON.stringify(envelope));
    assert.equal(calls[0].init.cache, 'no-store');
  });

  test('fetchAfter asks after n and answers records and last', async () => {
    const rec = { q: 8, ts: 5, e: { v: 1 } };
    const { io, calls } = scripted([json(200, { records: [rec], last: 8, extra: 1 })]);
    assert.deepEqual(await fetchAfter(CH, 7, io), { records: [rec], last: 8 });
    assert.equal(calls[0].url, `${BASE}?d=${CH}&after=7`);
    assert.equal(calls[0].init.cache, 'no-store');
  });

  test('online passes the member, or an empty one, and answers the map', async () => {
    const { io, calls } = scripted([json(200, { online: { ab: 5 } }), json(200, { online: {} })]);
    assert.deepEqual(await online(CH, '00aa11bb22cc33dd', io), { online: { ab: 5 } });
    assert.deepEqual(await online(CH, '', io), { online: {} });
    assert.equal(calls[0].url, `${BASE}?d=${CH}&m=00aa11bb22cc33dd&online=1`);
    assert.equal(calls[1].url, `${BASE}?d=${CH}&m=&online=1`);
  });
});

describe('retries and refusals', () => {
  test('a failing relay is tried four times, 400, 800 and 1600 ms apart', async () => {
    const { io, calls, waits } = scripted([json(500, {}), json(502, {}), new TypeError('fetch failed'), json(200, { q: 3 })]);
    assert.deepEqual(await post(CH, {}, io), { q: 3 });
    assert.equal(calls.length, 4);
    assert.deepEqual(waits, [400, 800, 1600]);
  });

  test('the fourth failure goes to the caller with its sentence and status', async () => {
    const { io, calls } = scripted([json(500, {}), json(500, {}), json(500, {}), json(504, {})]);
    await assert.rejects(fetchAfter(CH, 0, io), (e) => e.message === RELAY_NO_ANSWER && e.status === 504);
    assert.equal(calls.length, 4);
  });

  test('400 and 503 fail at once, without retrying', async () => {
    for (const [status, message] of [[400, RELAY_NO_ANSWER], [503, RELAY_NOT_SET_UP]]) {
      const { io, calls, waits } = scripted([json(status, { error: 'x' }), json(200, { q: 1 })]);
      await assert.rejects(post(CH, {}, io), (e) => e.message === message && e.status === status && e.permanent);
      assert.equal(calls.length, 1);
      assert.deepEqual(waits, []);
    }
  });

  test('Retry-After lengthens the wait, capped at 10 s; an hour is cut to 10 s', async () => {
    const { io, waits } = scripted([
      json(429, {}, { 'Retry-After': '3' }),
      json(429, {}, { 'Retry-After': '3600' }),
      json(429, {}, { 'Retry-After': '0.1' }),
      json(200, { q: 9 }),
    ]);
    assert.deepEqual(await post(CH, {}, io), { q: 9 });
    assert.deepEqual(waits, [3000, 10000, 1600]);
  });

  test('429 to the end carries the limiting sentence and the Retry-After', async () => {
    const limited = () => json(429, {}, { 'Retry-After': '20' });
    const { io } = scripted([limited(), limited(), limited(), limited()]);
    await assert.rejects(fetchAfter(CH, 0, io), (e) =>
      e.message === RELAY_LIMITED && e.status === 429 && e.retryAfterMs === 20000 && !e.permanent);
  });

  test('no answer at all reads "The relay did not answer.", whatever the engine calls it, with no status', async () => {
    for (const err of [new TypeError('Failed to fetch'), new TypeError('Load failed'), new TypeError('fetch failed'), 'x']) {
      const { io } = scripted([err, err, err, err]);
      await assert.rejects(post(CH, {}, io), (e) => e.message === 'The relay did not answer.' && e.status === null);
    }
  });

  test('a 2xx answer that is not JSON, or not the expected shape, is a failure with no status', async () => {
    const cases = [
      [() => post(CH, {}, scripted(Array.from({ length: 4 }, () => json(200, '<html>'))).io)],
      [() => post(CH, {}, scripted(Array.from({ length: 4 }, () => json(200, { q: 'x' }))).io)],
      [() => fetchAfter(CH, 0, scripted(Array.from({ length: 4 }, () => json(200, { records: {}, last: 1 }))).io)],
      [() => fetchAfter(CH, 0, scripted(Array.from({ length: 4 }, () => json(200, { records: [] }))).io)],
      [() => online(CH, '', scripted([json(200, { online: [] })]).io)],
      [() => online(CH, '', scripted([json(200, 'null')]).io)],
    ];
    for (const [run] of cases) {
      await assert.rejects(run(), (e) => e.message === RELAY_NO_ANSWER && e.status === null);
    }
  });

  test('online makes one try only', async () => {
    const { io, calls } = scripted([json(500, {}), json(200, { online: {} })]);
    await assert.rejects(online(CH, 'ab', io), (e) => e.status === 500);
    assert.equal(calls.length, 1);
  });
});
