// The relay client: the only code that speaks to the relay. It posts sealed envelopes, reads the
// records after a sequence number, asks who is online, and follows a channel by the relay's event
// stream while that works and by polling while it does not. Records leave here still sealed.
//
// The pure helpers (backoffMs, retryAfterMs, sseParser, linkText, relayError) touch no clock,
// timer or network. The rest takes an optional `io` ({ base, fetch, setTimeout, clearTimeout,
// now }) so tests can drive it with a fake relay and fake time.

import { clockText, isCount } from './util.js';

/**
 * @typedef {{ q: number, ts: number, e: any }} RelayRecord
 * @typedef {{ state: string, attempt: number, retryAt: number|null, lastOk: number|null, code: number|null }} LinkStatus
 * @typedef {Error & { status: number|null, retryAfterMs: number, permanent: boolean }} RelayError
 * @typedef {{ event: string, data: string }} SseEvent
 * @typedef {{
 *   base?: string,
 *   fetch?: (url: string, init?: any) => Promise<any>,
 *   setTimeout?: (fn: () => void, ms: number) => any,
 *   clearTimeout?: (id: any) => void,
 *   now?: () => number,
 * }} RelayIo
 */

export const BACKOFF = Object.freeze({
  baseMs: 1000,
  capMs: 120000,
  retryAfterCapMs: 600000,
  firstByteMs: 10000,
  stallMs: 45000,
  pollMs: 1500,
  downAfter: 4,
});

export const RELAY_LIMITED = 'The relay is limiting requests from this network. Wait a moment.';
export const RELAY_NOT_SET_UP = 'The relay is not set up on this server.';
export const RELAY_NO_ANSWER = 'The relay did not answer.';

// `post` and `fetchAfter`: four tries, 400 ms doubling, a Retry-After counts up to 10 s.
const RETRY_TRIES = 4;
const RETRY_BASE_MS = 400;
const RETRY_AFTER_CAP_MS = 10000;
// A request that has had no complete answer after this long is given up as unanswered, so a
// connection that hangs never holds a caller's queue for good.
const REQUEST_MS = 60000;
// A stream that closes sooner than this after first speaking counts as failed.
const STREAM_MIN_MS = 5000;

// ---- relay errors ------------------------------------------------------------------------

/** @param {number|null} status */
export function relayMessage(status) {
  if (status === 429) return RELAY_LIMITED;
  if (status === 503) return RELAY_NOT_SET_UP;
  return RELAY_NO_ANSWER;
}

/**
 * A relay error. `status` is the answer's status code, or null when there was no usable answer;
 * `message` defaults to the sentence for that status.
 * @param {number|null} status
 * @param {number} [retryAfter] the answer's Retry-After in ms
 * @param {string} [message]
 * @returns {RelayError}
 */
export function relayError(status, retryAfter = 0, message) {
  const err = /** @type {RelayError} */ (new Error(message ?? relayMessage(status)));
  err.name = 'RelayError';
  err.status = status ?? null;
  err.retryAfterMs = retryAfter > 0 ? retryAfter : 0;
  err.permanent = status === 400 || status === 503;
  return err;
}

/** @param {any} err */
export function isRelayError(err) {
  return err instanceof Error && err.name === 'RelayError';
}

// ---- waits -------------------------------------------------------------------------------

/**
 * The listener's wait before try number `attempt` (1 is the first retry).
 * @param {number} attempt
 * @param {number} [retryAfter] Retry-After in ms
 */
export function backoffMs(attempt, retryAfter = 0) {
  const a = attempt >= 1 ? Math.floor(attempt) : 1;
  const plain = Math.min(BACKOFF.capMs, BACKOFF.baseMs * 2 ** Math.min(30, a - 1));
  const imposed = Math.min(BACKOFF.retryAfterCapMs, retryAfter > 0 ? retryAfter : 0);
  return Math.max(plain, imposed);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAY = '(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)';
const LONG_DAY = '(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)';
const MON = `(${MONTHS.join('|')})`;
const TIME = '(\\d{2}):(\\d{2}):(\\d{2})';
const IMF_DATE = new RegExp(`^${DAY}, (\\d{2}) ${MON} (\\d{4}) ${TIME} GMT$`);
const RFC850_DATE = new RegExp(`^${LONG_DAY}, (\\d{2})-${MON}-(\\d{2}) ${TIME} GMT$`);
const ASCTIME_DATE = new RegExp(`^${DAY} ${MON} ( \\d|\\d{2}) ${TIME} (\\d{4})$`);

/**
 * An HTTP date (RFC 9110: IMF-fixdate, or the obsolete RFC 850 and asctime forms) as epoch ms,
 * or NaN.
 * @param {string} text
 * @param {number} now
 */
function httpDate(text, now) {
  let day, month, year, h, m, s;
  let r;
  if ((r = IMF_DATE.exec(text))) [, day, month, year, h, m, s] = r;
  else if ((r = ASCTIME_DATE.exec(text))) [, month, day, h, m, s, year] = r;
  else if ((r = RFC850_DATE.exec(text))) {
    [, day, month, year, h, m, s] = r;
    // A two-digit year more than 50 years ahead is in the past century.
    const thisYear = new Date(now).getUTCFullYear();
    let y = 2000 + Number(year);
    if (y > thisYear + 50) y -= 100;
    year = String(y);
  } else return NaN;
  const [D, M, Y, hh, mm, ss] = [Number(day), MONTHS.indexOf(month), Number(year), Number(h), Number(m), Number(s)];
  if (hh > 23 || mm > 59 || ss > 60) return NaN;
  const t = Date.UTC(Y, M, D, hh, mm, Math.min(ss, 59));
  const back = new Date(t);
  if (back.getUTCDate() !== D || back.getUTCMonth() !== M) return NaN;
  return t;
}

/**
 * A Retry-After header value in ms from now: seconds (fractions allowed) or an HTTP date; absent,
 * empty or unreadable gives 0, and never below 0.
 * @param {string|null|undefined} value
 * @param {number} now epoch ms
 */
export function retryAfterMs(value, now) {
  if (typeof value !== 'string') return 0;
  const text = value.trim();
  if (!text) return 0;
  if (/^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/.test(text)) {
    const ms = Math.round(Number(text) * 1000);
    return Number.isFinite(ms) && ms > 0 ? ms : 0;
  }
  const at = httpDate(text, now);
  return Number.isFinite(at) && at > now ? at - now : 0;
}

// ---- event stream reading ----------------------------------------------------------------

/**
 * Reads a server-sent event stream as it arrives: `push` takes the next chunk (bytes, decoded as
 * UTF-8 across chunk boundaries, or text) and returns the events it completed. Comments, ids and
 * retry fields are dropped.
 * @returns {{ push: (chunk: Uint8Array|string) => SseEvent[] }}
 */
export function sseParser() {
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let afterCR = false;  // the last chunk ended in CR: a LF opening the next one belongs to it
  let name = '';
  /** @type {string[]} */
  let data = [];

  /** @param {string} line @param {SseEvent[]} out */
  const take = (line, out) => {
    if (line === '') {
      if (data.length) out.push({ event: name || 'message', data: data.join('\n') });
      name = '';
      data = [];
    } else if (line.startsWith('event:')) {
      name = line.slice(6).trim();
    } else if (line.startsWith('data:')) {
      const rest = line.slice(5);
      data.push(rest.startsWith(' ') ? rest.slice(1) : rest);
    }
  };

  return {
    push(chunk) {
      let text = typeof chunk === 'string' ? chunk : decoder.decode(chunk, { stream: true });
      if (afterCR && text.startsWith('\n')) {
        text = text.slice(1);
        afterCR = false;
      }
      if (text) afterCR = text.endsWith('\r');
      buffer += text.replace(/\r\n?/g, '\n');
      /** @type {SseEvent[]} */
      const out = [];
      let start = 0;
      for (let i = buffer.indexOf('\n'); i >= 0; i = buffer.indexOf('\n', start)) {
        take(buffer.slice(start, i), out);
        start = i + 1;
      }
      buffer = buffer.slice(start);
      return out;
    },
  };
}

// ---- connection indicator ----------------------------------------------------------------

/**
 * The connection indicator's text for a link status at time `now`.
 * @param {Partial<LinkStatus>|null|undefined} status
 * @param {number} now epoch ms
 */
export function linkText(status, now) {
  const st = status ?? {};
  const heard = st.lastOk != null ? ` · last heard ${clockText(st.lastOk)}` : '';
  let next = '';
  if (st.retryAt != null) {
    const secs = Math.max(0, Math.ceil((st.retryAt - now) / 1000));
    next = secs > 0 ? `, next try in ${secs} s` : ', trying now';
  }
  let reason = '';
  if (st.code != null) reason = st.code === 429 ? ' · relay is limiting requests' : ` · relay answered ${st.code}`;
  const attempt = st.attempt ?? 0;
  switch (st.state) {
    case 'live':
      return `Live${heard}`;
    case 'polling':
      return `Live, slower link${attempt > 0 ? ` (stream retry ${attempt}${next})` : ''}${heard}`;
    case 'reconnecting':
      return `Reconnecting · attempt ${Math.max(1, attempt)}${next}${reason}${heard}`;
    case 'down':
      return `Disconnected · attempt ${attempt}${next}${reason}${st.lastOk != null ? heard : ' · nothing heard yet'}`;
    default:
      return 'Connecting';
  }
}

// ---- requests ----------------------------------------------------------------------------

/** The relay base URL: the desktop bridge's setting, else /api/desk of the page's own origin. */
export function relayBase() {
  const g = /** @type {any} */ (globalThis);
  const configured = g.tarvelDesktop?.relay;
  if (typeof configured === 'string' && configured) return configured.replace(/\/+$/, '');
  const origin = g.location?.origin;
  return `${origin && origin !== 'null' ? origin : ''}/api/desk`;
}

/** @param {RelayIo} [io] */
function resolve(io = {}) {
  return {
    base: io.base ?? relayBase(),
    fetch: io.fetch ?? ((url, init) => globalThis.fetch(url, init)),
    setTimeout: io.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms)),
    clearTimeout: io.clearTimeout ?? ((id) => globalThis.clearTimeout(id)),
    now: io.now ?? (() => Date.now()),
  };
}

/**
 * One request, its answer read as JSON. Any failure is a relay error.
 * @param {ReturnType<typeof resolve>} io
 * @param {string} url
 * @param {any} [init]
 */
async function ask(io, url, init = {}) {
  const ctl = new AbortController();
  const timer = io.setTimeout(() => ctl.abort(), REQUEST_MS);
  try {
    let res;
    try {
      res = await io.fetch(url, { ...init, cache: 'no-store', signal: ctl.signal });
    } catch {
      // No answer at all: the engine's own words ("Failed to fetch", "Load failed") mean
      // nothing to a trader.
      throw relayError(null, 0, RELAY_NO_ANSWER);
    }
    if (!(res.status >= 200 && res.status <= 299)) {
      const wait = retryAfterMs(res.headers?.get?.('retry-after'), io.now());
      try {
        await res.body?.cancel?.();
      } catch {
        // the answer is already refused
      }
      throw relayError(res.status, wait);
    }
    try {
      return await res.json();
    } catch {
      throw relayError(null);
    }
  } finally {
    io.clearTimeout(timer);
  }
}

/**
 * Up to four tries: after try k fails, waits max(400·2^k, Retry-After capped at 10 s).
 * @template T
 * @param {ReturnType<typeof resolve>} io
 * @param {() => Promise<T>} attempt
 * @returns {Promise<T>}
 */
async function retry(io, attempt) {
  for (let k = 0; ; k++) {
    try {
      return await attempt();
    } catch (err) {
      const e = /** @type {RelayError} */ (err);
      if (e.permanent || k >= RETRY_TRIES - 1) throw err;
      const wait = Math.max(RETRY_BASE_MS * 2 ** k, Math.min(RETRY_AFTER_CAP_MS, e.retryAfterMs || 0));
      await new Promise((done) => io.setTimeout(() => done(undefined), wait));
    }
  }
}

/**
 * @param {any} body
 * @returns {{ records: RelayRecord[], last: number }}
 */
function recordsAnswer(body) {
  if (!body || !Array.isArray(body.records) || !isCount(body.last)) throw relayError(null);
  return { records: body.records, last: body.last };
}

/**
 * Posts an envelope on a channel; resolves with the relay's answer, `{ q }`.
 * @param {string} channel
 * @param {object} envelope
 * @param {RelayIo} [io]
 * @returns {Promise<{ q: number }>}
 */
export function post(channel, envelope, io) {
  const r = resolve(io);
  const body = JSON.stringify(envelope);
  return retry(r, async () => {
    const answer = await ask(r, `${r.base}?d=${channel}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
    });
    if (!answer || !Number.isSafeInteger(answer.q) || answer.q < 1) throw relayError(null);
    return answer;
  });
}

/**
 * Every record the relay holds after `after`, ascending, and the highest number it has given.
 * @param {string} channel
 * @param {number} after
 * @param {RelayIo} [io]
 * @returns {Promise<{ records: RelayRecord[], last: number }>}
 */
export function fetchAfter(channel, after, io) {
  const r = resolve(io);
  return retry(r, async () => recordsAnswer(await ask(r, `${r.base}?d=${channel}&after=${after}`)));
}

/**
 * Records this member as seen (unless empty) and answers the channel's presence map,
 * `{ online: { id: ms } }`. One try.
 * @param {string} channel
 * @param {string} member
 * @param {RelayIo} [io]
 * @returns {Promise<{ online: Record<string, number> }>}
 */
export async function online(channel, member, io) {
  const r = resolve(io);
  const answer = await ask(r, `${r.base}?d=${channel}&m=${member ?? ''}&online=1`);
  const map = answer?.online;
  if (!map || typeof map !== 'object' || Array.isArray(map)) throw relayError(null);
  return { online: map };
}

// ---- the listener ------------------------------------------------------------------------

/**
 * Follows a channel: the event stream while it works, polls every 1.5 s while it does not.
 * @param {string} channel
 * @param {{
 *   after: () => number,
 *   onRecords: (records: RelayRecord[]) => void,
 *   onStatus: (status: LinkStatus) => void,
 * }} handlers
 * @param {RelayIo} [io]
 * @returns {{ stop: () => void, retryNow: () => void }}
 */
export function listen(channel, { after, onRecords, onStatus }, io) {
  const r = resolve(io);

  let stopped = false;
  let streamOn = false;
  let streamAllowed = true;
  let streamFails = 0;
  /** @type {number|null} */ let streamRetryAt = null;
  /** @type {any} */ let streamTimer = null;
  /** @type {AbortController|null} */ let streamCtl = null;
  /** @type {any} */ let watchdog = null;
  let pollFails = 0;
  /** @type {number|null} */ let pollRetryAt = null;
  /** @type {any} */ let pollTimer = null;
  let polling = false;
  let pollInFlight = false;
  let heard = false;
  /** @type {number|null} */ let lastOk = null;
  /** @type {number|null} */ let code = null;

  /** @returns {LinkStatus} */
  const status = () => {
    if (streamOn) return { state: 'live', attempt: 0, retryAt: null, lastOk, code: null };
    if (!streamFails && !pollFails && !polling) {
      return { state: 'connecting', attempt: streamFails, retryAt: streamRetryAt, lastOk, code };
    }
    if (polling && heard && !pollFails) {
      return { state: 'polling', attempt: streamFails, retryAt: streamRetryAt, lastOk, code };
    }
    return {
      state: pollFails >= BACKOFF.downAfter ? 'down' : 'reconnecting',
      attempt: pollFails || streamFails,
      retryAt: pollTimer !== null ? pollRetryAt : streamRetryAt,
      lastOk,
      code,
    };
  };

  // A caller's mistake must not stop the listener; it still surfaces as an uncaught error.
  /** @param {() => void} fn */
  const call = (fn) => {
    try {
      fn();
    } catch (err) {
      queueMicrotask(() => {
        throw err;
      });
    }
  };
  const report = () => {
    if (!stopped) {
      const s = status();
      call(() => onStatus(s));
    }
  };
  /** @param {RelayRecord[]} records */
  const deliver = (records) => {
    if (!stopped && records.length) call(() => onRecords(records));
  };

  const clearWatchdog = () => {
    if (watchdog !== null) r.clearTimeout(watchdog);
    watchdog = null;
  };

  const stopPolling = () => {
    if (pollTimer !== null) r.clearTimeout(pollTimer);
    pollTimer = null;
    pollRetryAt = null;
    polling = false;
  };

  /** @param {any} err */
  const streamFailed = (err) => {
    streamOn = false;
    streamFails += 1;
    if (typeof err?.status === 'number') code = err.status;
    if (streamAllowed) {
      const wait = backoffMs(streamFails, err?.retryAfterMs || 0);
      streamRetryAt = r.now() + wait;
      streamTimer = r.setTimeout(openStream, wait);
    } else {
      streamRetryAt = null;
    }
    report();
    if (!polling) startPolling();
  };

  function openStream() {
    streamTimer = null;
    streamRetryAt = null;
    if (stopped || !streamAllowed || streamCtl) return;
    const ctl = new AbortController();
    streamCtl = ctl;
    const mine = () => !stopped && streamCtl === ctl;
    /** @param {number} ms */
    const arm = (ms) => {
      clearWatchdog();
      watchdog = r.setTimeout(() => ctl.abort(), ms);
    };
    arm(BACKOFF.firstByteMs);
    const parser = sseParser();
    /** @type {number|null} */
    let spokeAt = null;

    (async () => {
      try {
        let res;
        try {
          res = await r.fetch(`${r.base}?d=${channel}&stream=1&after=${after()}`, {
            headers: { Accept: 'text/event-stream' },
            cache: 'no-store',
            signal: ctl.signal,
          });
        } catch {
          throw relayError(null, 0, RELAY_NO_ANSWER);
        }
        if (!mine()) return;
        if (!(res.status >= 200 && res.status <= 299)) {
          const wait = retryAfterMs(res.headers?.get?.('retry-after'), r.now());
          try {
            await res.body?.cancel?.();
          } catch {
            // refused anyway
          }
          throw relayError(res.status, wait);
        }
        if (!res.body?.getReader) throw relayError(null);
        const reader = res.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (!mine()) return;
          if (done) break;
          arm(BACKOFF.stallMs);
          lastOk = r.now();
          if (spokeAt === null) {
            spokeAt = lastOk;
            streamOn = true;
            streamFails = 0;
            pollFails = 0;
            code = null;
            heard = false;
            stopPolling();
          }
          /** @type {RelayRecord[]} */
          const records = [];
          let fallback = false;
          for (const ev of parser.push(value)) {
            if (ev.event === 'fallback') {
              fallback = true;
            } else if (ev.event === 'message') {
              try {
                const rec = JSON.parse(ev.data);
                if (rec && typeof rec === 'object' && !Array.isArray(rec)) records.push(rec);
              } catch {
                // not a record; the stream goes on
              }
            }
          }
          deliver(records);
          report();
          if (!mine()) return;
          if (fallback) {
            streamAllowed = false;
            throw relayError(null, 0, 'The relay cannot stream now.');
          }
        }
        clearWatchdog();
        if (spokeAt === null || r.now() - spokeAt < STREAM_MIN_MS) {
          throw relayError(null, 0, 'The relay closed the stream early.');
        }
        // A healthy stream that the relay closed: reopen from where it ended, still live.
        streamCtl = null;
        streamTimer = r.setTimeout(openStream, BACKOFF.baseMs);
      } catch (err) {
        if (!mine()) return;
        clearWatchdog();
        streamCtl = null;
        ctl.abort();
        streamFailed(err);
      }
    })();
  }

  function startPolling() {
    polling = true;
    if (!pollInFlight) runPoll();
  }

  async function runPoll() {
    pollTimer = null;
    pollRetryAt = null;
    if (stopped || streamOn) {
      polling = false;
      return;
    }
    pollInFlight = true;
    let wait;
    try {
      const answer = recordsAnswer(await ask(r, `${r.base}?d=${channel}&after=${after()}`));
      if (stopped) return;
      lastOk = r.now();
      heard = true;
      pollFails = 0;
      deliver(answer.records);
      wait = BACKOFF.pollMs;
    } catch (err) {
      if (stopped) return;
      const e = /** @type {RelayError} */ (err);
      pollFails += 1;
      code = typeof e?.status === 'number' ? e.status : null;
      wait = backoffMs(pollFails, e?.retryAfterMs || 0);
    } finally {
      pollInFlight = false;
    }
    if (stopped) return;
    if (streamOn || !polling) {
      polling = false;
      return;
    }
    pollRetryAt = r.now() + wait;
    pollTimer = r.setTimeout(runPoll, wait);
    report();
  }

  report();
  openStream();

  return {
    stop() {
      if (stopped) return;
      stopped = true;
      clearWatchdog();
      if (streamTimer !== null) r.clearTimeout(streamTimer);
      streamTimer = null;
      stopPolling();
      streamCtl?.abort();
      streamCtl = null;
    },
    retryNow() {
      if (stopped || streamOn) return;
      if (streamTimer !== null) {
        r.clearTimeout(streamTimer);
        openStream();
      }
      if (pollTimer !== null) {
        r.clearTimeout(pollTimer);
        runPoll();
      }
    },
  };
}
