// The listener's state machine, driven by fake time and a fake relay whose answers and stream
// bodies the test writes by hand.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { linkText, listen } from '../../page/src/desk/relay.js';
import { fakeClock, settle } from '../support/clock.js';

const CH = '0123456789abcdef0123456789abcdef';
const enc = new TextEncoder();

function abortError() {
  const e = new Error('The operation was aborted.');
  e.name = 'AbortError';
  return e;
}

/** A relay that holds every request until the test answers it. */
function fakeRelay() {
  const requests = [];
  const fetch = (url, init = {}) =>
    new Promise((resolve, reject) => {
      const req = {
        url,
        init,
        kind: url.includes('stream=1') ? 'stream' : 'poll',
        after: Number(new URL(url).searchParams.get('after')),
        aborted: false,
        answered: false,
        body: null,
      };
      init.signal?.addEventListener('abort', () => {
        req.aborted = true;
        if (!req.answered) reject(abortError());
        try { req.body?.error(abortError()); } catch { /* closed already */ }
      });
      req.json = (status, body, headers = {}) => {
        req.answered = true;
        resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } }));
      };
      req.fail = (message = 'fetch failed') => {
        req.answered = true;
        reject(new TypeError(message));
      };
      req.open = () => {
        req.answered = true;
        const stream = new ReadableStream({ start(c) { req.body = c; } });
        resolve(new Response(stream, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }));
        return {
          send: (text) => req.body.enqueue(enc.encode(text)),
          close: () => req.body.close(),
        };
      };
      requests.push(req);
    });
  return {
    fetch,
    requests,
    open: (kind) => requests.filter((r) => r.kind === kind && !r.answered && !r.aborted),
    /** The one unanswered request of a kind. */
    next(kind) {
      const list = this.open(kind);
      assert.equal(list.length, 1, `one ${kind} request waiting, found ${list.length}`);
      return list[0];
    },
    count: (kind) => requests.filter((r) => r.kind === kind).length,
  };
}

const rec = (q) => ({ q, ts: 1000 + q, e: { v: 1, n: 'ab', c: String(q) } });
const data = (r) => `data: ${JSON.stringify(r)}\n\n`;

function setup() {
  const clock = fakeClock();
  const relay = fakeRelay();
  const statuses = [];
  const batches = [];
  const t = {
    clock,
    relay,
    statuses,
    batches,
    applied: 0,
    get status() { return statuses.at(-1); },
    get text() { return linkText(statuses.at(-1), clock.now()); },
  };
  t.listener = listen(CH, {
    after: () => t.applied,
    onRecords: (records) => {
      batches.push(records);
      for (const r of records) if (r.q === t.applied + 1) t.applied = r.q;
    },
    onStatus: (s) => statuses.push(s),
  }, { base: 'https://relay.example/api/desk', fetch: relay.fetch, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now });
  return t;
}

describe('listener', () => {
  test('starts with "connecting" and opens the stream from after()', async () => {
    const t = setup();
    await settle();
    assert.deepEqual(t.statuses, [{ state: 'connecting', attempt: 0, retryAt: null, lastOk: null, code: null }]);
    const s = t.relay.next('stream');
    assert.equal(s.url, `https://relay.example/api/desk?d=${CH}&stream=1&after=0`);
    assert.equal(s.init.headers.Accept, 'text/event-stream');
    assert.equal(s.init.cache, 'no-store');
    assert.equal(t.relay.count('poll'), 0);
    t.listener.stop();
  });

  test('429 with Retry-After 30 while polls succeed: polls at once, stream retry 30 s away', async () => {
    const t = setup();
    await settle();
    t.relay.next('stream').json(429, {}, { 'Retry-After': '30' });
    await settle();
    const failed = t.status;
    assert.equal(failed.state, 'reconnecting');
    assert.equal(failed.attempt, 1);
    assert.equal(failed.code, 429);
    assert.equal(failed.retryAt - t.clock.now(), 30000);

    const poll = t.relay.next('poll');
    assert.equal(poll.url, `https://relay.example/api/desk?d=${CH}&after=0`);
    poll.json(200, { records: [rec(1)], last: 1 });
    await settle();
    assert.deepEqual(t.batches, [[rec(1)]]);
    assert.equal(t.status.state, 'polling');
    assert.equal(t.status.attempt, 1);
    assert.equal(t.status.lastOk, t.clock.now());
    assert.match(t.text, /^Live, slower link \(stream retry 1, next try in 30 s\) · last heard \d\d:\d\d:\d\d$/);

    // Polls go on every 1.5 s with after() at the last applied record; no stream before 30 s.
    await t.clock.advance(1500);
    const second = t.relay.next('poll');
    assert.equal(second.after, 1);
    second.json(200, { records: [], last: 1 });
    await t.clock.advance(28000);
    assert.equal(t.relay.count('stream'), 1);
    assert.match(t.text, /next try in 1 s\)/);
    for (const p of t.relay.open('poll')) p.json(200, { records: [], last: 1 });
    await t.clock.advance(500);
    assert.equal(t.relay.count('stream'), 2);
    assert.equal(t.relay.next('stream').after, 1);
    t.listener.stop();
  });

  test('a Retry-After of an hour waits 10 min; a date in the past waits the plain back-off', async () => {
    const t = setup();
    await settle();
    t.relay.next('stream').json(429, {}, { 'Retry-After': '3600' });
    await settle();
    assert.equal(t.status.retryAt - t.clock.now(), 600000);

    const u = setup();
    await settle();
    u.relay.next('stream').json(503, {}, { 'Retry-After': 'Tue, 14 Jan 2025 12:00:00 GMT' });
    await settle();
    assert.equal(u.status.retryAt - u.clock.now(), 1000);
    assert.equal(u.status.code, 503);
    t.listener.stop();
    u.listener.stop();
  });

  test('four failed polls in a row read down; the first good poll reads polling again', async () => {
    const t = setup();
    await settle();
    t.relay.next('stream').json(429, {}, { 'Retry-After': '600' });
    await settle();
    const seen = [];
    const waits = [1000, 2000, 4000, 8000];
    for (let i = 0; i < 4; i++) {
      t.relay.next('poll').json(500, {});
      await settle();
      seen.push([t.status.state, t.status.attempt, t.status.retryAt - t.clock.now(), t.status.code]);
      await t.clock.advance(waits[i]);
    }
    assert.deepEqual(seen, [
      ['reconnecting', 1, 1000, 500],
      ['reconnecting', 2, 2000, 500],
      ['reconnecting', 3, 4000, 500],
      ['down', 4, 8000, 500],
    ]);
    assert.equal(linkText(t.statuses.at(-1), t.clock.now() - 8000),
      'Disconnected · attempt 4, next try in 8 s · relay answered 500 · nothing heard yet');
    t.relay.next('poll').json(200, { records: [], last: 0 });
    await settle();
    assert.equal(t.status.state, 'polling');
    assert.equal(t.status.attempt, 1, 'the stream failure count shows');
    t.listener.stop();
  });

  test('a poll that gets no answer clears the code; a refusal sets it', async () => {
    const t = setup();
    await settle();
    t.relay.next('stream').json(429, {}, { 'Retry-After': '600' });
    await settle();
    t.relay.next('poll').fail();
    await settle();
    assert.equal(t.status.code, null);
    assert.equal(t.status.state, 'reconnecting');
    t.listener.stop();
  });

  test('a stream that speaks and closes 2 s later fails, and is tried again after 1 s each time', async () => {
    const t = setup();
    await settle();
    for (let round = 0; round < 3; round++) {
      const s = t.relay.next('stream').open();
      s.send(': hello\n\n');
      await settle();
      assert.equal(t.status.state, 'live');
      assert.equal(t.relay.open('poll').length, 0, 'no poll while live');
      await t.clock.advance(2000);
      s.close();
      await settle();
      assert.equal(t.status.state, 'reconnecting');
      assert.equal(t.status.attempt, 1, 'speaking reset the count');
      assert.equal(t.status.retryAt - t.clock.now(), 1000);
      // Polling runs in between.
      t.relay.next('poll').json(200, { records: [], last: 0 });
      await settle();
      assert.equal(t.status.state, 'polling');
      await t.clock.advance(1000);
    }
    t.listener.stop();
  });

  test('a stream that closes after 5 s or more is reopened after 1 s, reporting only live', async () => {
    const t = setup();
    await settle();
    const s = t.relay.next('stream').open();
    s.send(': hello\n\n' + data(rec(1)));
    await settle();
    await t.clock.advance(5000);
    s.send(data(rec(2)));
    await settle();
    s.close();
    await t.clock.advance(999);
    assert.equal(t.relay.open('stream').length, 0);
    await t.clock.advance(1);
    const again = t.relay.next('stream');
    assert.equal(again.after, 2, 'reopened from the last applied record');
    again.open().send(': back\n\n');
    await settle();
    assert.deepEqual(t.statuses.slice(1).map((s) => s.state), ['live', 'live', 'live']);
    assert.equal(t.relay.count('poll'), 0);
    t.listener.stop();
  });

  test('a chunk with three records and a keep-alive makes one onRecords call', async () => {
    const t = setup();
    await settle();
    const s = t.relay.next('stream').open();
    s.send(': hello\n\n');
    await settle();
    s.send(data(rec(1)) + ': keep-alive\n\n' + data(rec(2)) + data(rec(3)));
    await settle();
    assert.deepEqual(t.batches, [[rec(1), rec(2), rec(3)]]);
    // A keep-alive alone counts as hearing the relay, without records.
    await t.clock.advance(15000);
    s.send(': keep-alive\n\n');
    await settle();
    assert.equal(t.batches.length, 1);
    assert.equal(t.status.lastOk, t.clock.now());
    t.listener.stop();
  });

  test('a record split over chunks arrives once complete; data that is not JSON is skipped', async () => {
    const t = setup();
    await settle();
    const s = t.relay.next('stream').open();
    const text = data(rec(1));
    s.send(text.slice(0, 10));
    await settle();
    assert.deepEqual(t.batches, []);
    s.send(text.slice(10) + 'data: {not json\n\nevent: other\ndata: {"q":9}\n\ndata: 42\n\n' + data(rec(2)));
    await settle();
    assert.deepEqual(t.batches, [[rec(1), rec(2)]]);
    assert.equal(t.status.state, 'live');
    t.listener.stop();
  });

  test('"fallback": the chunk\'s records still arrive, the stream is never tried again, polls go on', async () => {
    const t = setup();
    await settle();
    const s = t.relay.next('stream').open();
    s.send(': hi\n\n' + data(rec(1)) + 'event: fallback\ndata: {}\n\n');
    await settle();
    assert.deepEqual(t.batches, [[rec(1)]]);
    assert.equal(t.relay.requests[0].aborted, true, 'the fallback stream is dropped');
    assert.equal(t.status.retryAt, null);
    for (let i = 0; i < 5; i++) {
      t.relay.next('poll').json(200, { records: [], last: 1 });
      await t.clock.advance(1500);
    }
    assert.equal(t.status.state, 'polling');
    t.listener.retryNow();
    await t.clock.advance(3600000);
    assert.equal(t.relay.count('stream'), 1);
    assert.ok(t.relay.count('poll') > 6, 'polling carries on');
    t.listener.stop();
  });

  test('retryNow does nothing while live, and cuts a wait short otherwise', async () => {
    const t = setup();
    await settle();
    const s = t.relay.next('stream').open();
    s.send(': hi\n\n');
    await settle();
    const before = t.relay.requests.length;
    t.listener.retryNow();
    await settle();
    assert.equal(t.relay.requests.length, before);
    assert.equal(t.statuses.length, 2);

    const u = setup();
    await settle();
    u.relay.next('stream').json(429, {}, { 'Retry-After': '30' });
    await settle();
    u.relay.next('poll').json(200, { records: [], last: 0 });
    await settle();
    u.listener.retryNow();
    await settle();
    assert.equal(u.relay.open('stream').length, 1, 'the stream is tried now');
    assert.equal(u.relay.open('poll').length, 1, 'the scheduled poll runs now');
    // A second call while both are in flight starts nothing more.
    u.listener.retryNow();
    await settle();
    assert.equal(u.relay.requests.length, 4);
    t.listener.stop();
    u.listener.stop();
  });

  test('no first byte within 10 s, or 45 s of silence, drops the stream', async () => {
    const t = setup();
    await settle();
    const first = t.relay.next('stream');
    await t.clock.advance(9999);
    assert.equal(first.aborted, false);
    await t.clock.advance(1);
    assert.equal(first.aborted, true);
    assert.equal(t.status.state, 'reconnecting');

    t.relay.next('poll').json(200, { records: [], last: 0 });
    await t.clock.advance(1000);
    const second = t.relay.next('stream');
    const s = second.open();
    s.send(': hi\n\n');
    await t.clock.advance(44999);
    assert.equal(second.aborted, false);
    await t.clock.advance(1);
    assert.equal(second.aborted, true);
    assert.equal(t.status.state, 'reconnecting');
    t.listener.stop();
  });

  test('at most one stream and one poll at a time, and nothing after stop', async () => {
    const t = setup();
    await settle();
    t.relay.next('stream').fail();
    await settle();
    // Leave the poll unanswered while the stream retries and fails again.
    await t.clock.advance(1000);
    t.relay.next('stream').fail();
    await t.clock.advance(2000);
    t.relay.next('stream').fail();
    await settle();
    assert.equal(t.relay.open('poll').length, 1);
    assert.equal(t.relay.count('poll'), 1);

    await t.clock.advance(4000);
    const live = t.relay.next('stream').open();
    live.send(': hi\n\n');
    await settle();
    assert.equal(t.status.state, 'live');
    // The stream dies at once while the old poll is still out: no second poll starts.
    live.close();
    await settle();
    assert.equal(t.status.state, 'reconnecting');
    assert.equal(t.relay.open('poll').length, 1);
    t.relay.next('poll').json(200, { records: [], last: 0 });
    await t.clock.advance(1500);
    assert.equal(t.relay.count('poll'), 2);

    await t.clock.advance(1000);
    const again = t.relay.next('stream').open();
    again.send(': hi\n\n');
    await settle();
    const count = t.statuses.length;
    const poll = t.relay.next('poll');
    t.listener.stop();
    poll.json(200, { records: [rec(1)], last: 1 });
    await t.clock.advance(600000);
    assert.equal(t.statuses.length, count, 'no status after stop');
    assert.deepEqual(t.batches, [], 'no records after stop');
    assert.deepEqual(t.clock.pending({ except: [60000] }), [], 'no timers left');
    const streams = t.relay.requests.filter((r) => r.kind === 'stream');
    assert.equal(streams.at(-1).aborted, true, 'the open stream is aborted');
  });
});
