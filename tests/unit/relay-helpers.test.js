// The relay client's pure helpers: waits, Retry-After, the event-stream reader, the indicator
// text and relay errors.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  BACKOFF,
  RELAY_LIMITED,
  RELAY_NOT_SET_UP,
  RELAY_NO_ANSWER,
  backoffMs,
  linkText,
  relayError,
  retryAfterMs,
  sseParser,
} from '../../page/src/desk/relay.js';

describe('backoffMs', () => {
  test('doubles from 1 s to the 2 min cap; Retry-After lengthens up to 10 min', () => {
    const plain = [1, 2, 3, 4, 5, 6, 7, 8, 9, 40, 1e9].map((a) => backoffMs(a));
    assert.deepEqual(plain, [1000, 2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000, 120000, 120000]);
    const cases = [
      [0, 0, 1000],        // below 1 counts as 1
      [-3, 0, 1000],
      [NaN, 0, 1000],
      [Infinity, 0, 120000], // the exponent stops at 30, the wait at the cap
      [1, 30000, 30000],   // Retry-After wins when longer
      [7, 30000, 64000],   // and never shortens
      [1, 3600000, 600000],
      [9, 3600000, 600000],
      [2, -5, 2000],
    ];
    for (const [attempt, ra, want] of cases) assert.equal(backoffMs(attempt, ra), want, `${attempt}, ${ra}`);
    assert.equal(BACKOFF.pollMs, 1500);
    assert.ok(Object.isFrozen(BACKOFF));
  });
});

describe('retryAfterMs', () => {
  const now = Date.UTC(2025, 0, 15, 12, 0, 0);
  test('seconds, dates in the three HTTP forms, and everything unreadable as 0', () => {
    const cases = [
      [undefined, 0],
      [null, 0],
      ['', 0],
      ['   ', 0],
      ['30', 30000],
      [' 30 ', 30000],
      ['1.5', 1500],
      ['.25', 250],
      ['0', 0],
      ['-4', 0],
      ['Wed, 15 Jan 2025 12:00:30 GMT', 30000],
      ['Wednesday, 15-Jan-25 12:01:00 GMT', 60000],
      ['Wed Jan 15 12:00:10 2025', 10000],
      ['Wed Jan  5 12:00:10 2025', 0],         // in the past
      ['Tue, 14 Jan 2025 12:00:00 GMT', 0],   // in the past
      ['Wed, 15 Jan 2025 13:00:00 GMT', 3600000],
      ['Wed, 31 Feb 2025 12:00:00 GMT', 0],   // no such day
      ['Wed, 15 Jan 2025 25:00:00 GMT', 0],
      ['2025-01-15T12:00:30Z', 0],            // not an HTTP date
      ['soon', 0],
      ['1e3', 0],
      ['30s', 0],
    ];
    for (const [value, want] of cases) assert.equal(retryAfterMs(value, now), want, String(value));
  });
});

describe('sseParser', () => {
  const enc = new TextEncoder();
  test('blocks, names, data lines, comments and ignored fields', () => {
    const p = sseParser();
    const events = p.push(
      ': hello\n\n' +
        'data: {"q":1}\n\n' +
        'event: fallback\ndata: {}\n\n' +
        'id: 7\nretry: 10\ndata:a\ndata:  b\ndata\n\n' +
        'event:  other  \ndata: x\n\n' +
        'event: lonely\n\n',
    );
    assert.deepEqual(events, [
      { event: 'message', data: '{"q":1}' },
      { event: 'fallback', data: '{}' },
      { event: 'message', data: 'a\n b' },
      { event: 'other', data: 'x' },
    ]);
  });

  test('CR LF and lone CR end lines, also when split between chunks', () => {
    const p = sseParser();
    const got = [
      ...p.push('data: one\r'),
      ...p.push('\n\r\ndata: two\r\r'),
      ...p.push('data: three\r'),
      ...p.push('\r'),
    ];
    assert.deepEqual(got.map((e) => e.data), ['one', 'two', 'three']);
  });

  test('a LF that ends a CR LF pair is dropped once, not every LF after it', () => {
    const bytes = enc.encode('data: one\r\n\ndata: two\r\n\n\n');
    const p = sseParser();
    const out = [];
    for (const b of bytes) out.push(...p.push(new Uint8Array([b])));
    assert.deepEqual(out.map((e) => e.data), ['one', 'two']);
  });

  test('bytes split inside a UTF-8 character and events split across chunks', () => {
    const bytes = enc.encode('data: {"t":"çé€𝄞"}\n\ndata: {"q":2}\n\n');
    for (const cuts of [[1], [9, 10, 11, 12, 13, 14, 15, 16], [bytes.length - 1]]) {
      const p = sseParser();
      const out = [];
      let from = 0;
      for (const c of [...cuts, bytes.length]) {
        out.push(...p.push(bytes.subarray(from, c)));
        from = c;
      }
      assert.deepEqual(out.map((e) => JSON.parse(e.data)), [{ t: 'çé€𝄞' }, { q: 2 }], String(cuts));
    }
  });

  test('nothing is given before the blank line that ends a block', () => {
    const p = sseParser();
    assert.deepEqual(p.push('data: {"q":1}\n'), []);
    assert.deepEqual(p.push('\n'), [{ event: 'message', data: '{"q":1}' }]);
  });
});

describe('linkText', () => {
  const at = new Date(2025, 0, 15, 9, 5, 7).getTime();
  const now = at + 1000;
  test('each state with its parts', () => {
    const cases = [
      [{ state: 'live', attempt: 0, retryAt: null, lastOk: at, code: null }, 'Live · last heard 09:05:07'],
      [{ state: 'live', attempt: 0, retryAt: null, lastOk: null, code: null }, 'Live'],
      [{ state: 'connecting', attempt: 0, retryAt: null, lastOk: null, code: null }, 'Connecting'],
      [{ state: 'polling', attempt: 0, retryAt: null, lastOk: at, code: null }, 'Live, slower link · last heard 09:05:07'],
      [{ state: 'polling', attempt: 1, retryAt: now + 29200, lastOk: at, code: 429 },
        'Live, slower link (stream retry 1, next try in 30 s) · last heard 09:05:07'],
      [{ state: 'polling', attempt: 2, retryAt: now - 5, lastOk: at, code: null },
        'Live, slower link (stream retry 2, trying now) · last heard 09:05:07'],
      [{ state: 'reconnecting', attempt: 0, retryAt: null, lastOk: null, code: null }, 'Reconnecting · attempt 1'],
      [{ state: 'reconnecting', attempt: 2, retryAt: now + 2000, lastOk: at, code: 503 },
        'Reconnecting · attempt 2, next try in 2 s · relay answered 503 · last heard 09:05:07'],
      [{ state: 'reconnecting', attempt: 1, retryAt: now + 1, lastOk: null, code: 429 },
        'Reconnecting · attempt 1, next try in 1 s · relay is limiting requests'],
      [{ state: 'down', attempt: 4, retryAt: now + 8000, lastOk: null, code: 500 },
        'Disconnected · attempt 4, next try in 8 s · relay answered 500 · nothing heard yet'],
      [{ state: 'down', attempt: 5, retryAt: now, lastOk: at, code: null },
        'Disconnected · attempt 5, trying now · last heard 09:05:07'],
      [{ state: 'odd' }, 'Connecting'],
      [null, 'Connecting'],
    ];
    for (const [status, want] of cases) assert.equal(linkText(status, now), want, JSON.stringify(status));
  });
});

describe('relay errors', () => {
  test('sentences, status and permanence by status code', () => {
    const cases = [
      [429, RELAY_LIMITED, false],
      [503, RELAY_NOT_SET_UP, true],
      [400, RELAY_NO_ANSWER, true],
      [500, RELAY_NO_ANSWER, false],
      [404, RELAY_NO_ANSWER, false],
      [null, RELAY_NO_ANSWER, false],
    ];
    for (const [status, message, permanent] of cases) {
      const e = relayError(status, 1500);
      assert.ok(e instanceof Error);
      assert.equal(e.message, message);
      assert.equal(e.status, status);
      assert.equal(e.permanent, permanent);
      assert.equal(e.retryAfterMs, 1500);
    }
    assert.equal(RELAY_LIMITED, 'The relay is limiting requests from this network. Wait a moment.');
    assert.equal(RELAY_NOT_SET_UP, 'The relay is not set up on this server.');
    assert.equal(RELAY_NO_ANSWER, 'The relay did not answer.');
  });
});
