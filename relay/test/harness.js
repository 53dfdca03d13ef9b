// Starts the real lumora-relay for tests: a free loopback port, a fresh data folder, and ways to
// stop, kill and restart it on the same port and folder. LUMORA_TEST_STORE=redis runs every relay
// on a Redis of its own (a redis-server on a free loopback port with a fresh folder) instead of
// SQLite.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

/** The store the suites run against: 'sqlite' or 'redis'. */
export const STORE = process.env.LUMORA_TEST_STORE === 'redis' ? 'redis' : 'sqlite';

export const CHANNEL = '0123456789abcdef0123456789abcdef';

export function relayBinary() {
  if (process.env.LUMORA_RELAY_BIN) return process.env.LUMORA_RELAY_BIN;
  const build = process.env.LUMORA_BUILD_DIR || path.resolve('build');
  return path.join(build, 'relay', 'lumora-relay');
}

/**
 * An envelope of the shape the app posts ({ v, n, c }) whose sealed part carries `tag`, any JSON
 * value, so a test can tell records apart; `pad` lengthens it by that many bytes.
 */
export function envelope(tag, pad = 0) {
  const text = JSON.stringify(tag) + ' '.repeat(pad);
  return { v: 1, n: crypto.randomBytes(12).toString('hex'), c: Buffer.from(text).toString('base64') };
}

/** The tag an envelope made by `envelope` carries. */
export function tagOf(e) {
  return JSON.parse(Buffer.from(e.c, 'base64').toString('utf8'));
}

/** A channel id of its own for each test, so tests on one relay stay apart. */
export function channel(n) {
  return n.toString(16).padStart(32, '0');
}

// Relays and Redis servers still running when the test process ends (a failed or cut-short
// test) go with it.
const running = new Set();
process.on('exit', () => {
  for (const p of running) p.kill('SIGKILL');
});

/** A loopback port nothing listens on at the moment. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {net.AddressInfo} */ (srv.address());
      srv.close(() => resolve(port));
    });
  });
}

function launchRedis(port, dir, extra) {
  const proc = spawn('redis-server', [
    '--port', String(port), '--bind', '127.0.0.1', '--dir', dir, '--daemonize', 'no',
    '--appendonly', 'yes', '--appendfsync', 'always', '--save', '', ...extra,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(proc);
  proc.on('exit', () => running.delete(proc));
  const out = { text: '' };
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('redis did not start: ' + out.text)), 10000);
    const onData = (chunk) => {
      out.text += chunk;
      if (/Ready to accept connections/.test(out.text)) {
        clearTimeout(timer);
        resolve();
      }
    };
    proc.stdout.setEncoding('utf8');
    proc.stderr.setEncoding('utf8');
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`redis exited (${code ?? signal}): ${out.text}`));
    });
  });
  return { proc, out, ready, exited };
}

/**
 * A redis-server of the tests' own on a free loopback port with a fresh folder, set up to sync
 * every write (as the relay requires). It can be stopped, killed and started again on the same
 * port and folder.
 * @param {{ args?: string[] }} [options] args: more server settings (later ones win)
 */
export async function startRedis(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-redis-test-'));
  let port = 0;
  let run;
  const redis = {
    dir,
    get port() { return port; },
    get url() { return `redis://127.0.0.1:${port}/0`; },
    async start() {
      // A port found free can be taken before the server binds it: then another one.
      for (let tries = 0; ; tries++) {
        const fresh = port === 0;
        if (fresh) port = await freePort();
        run = launchRedis(port, dir, options.args ?? []);
        try {
          await run.ready;
          return redis;
        } catch (err) {
          if (!fresh || tries >= 4) throw err;
          port = 0;
        }
      }
    },
    async stop(signal = 'SIGTERM') {
      if (run.proc.exitCode === null && run.proc.signalCode === null) run.proc.kill(signal);
      return run.exited;
    },
    kill9() { return redis.stop('SIGKILL'); },
    async close() {
      await redis.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  await redis.start();
  return redis;
}

// A relay that has gone leaves this process's idle keep-alive connections to it in the client
// pools until their close is read, and fetch picks such a connection for the next request to the
// port without checking it first: a relay started again on that port never sees the request, and
// the test gets a reset ("fetch failed"). So once any relay exits, the next requests go out on
// new connections; requests still under way (a stream to another relay) finish on the old ones.
const FETCH_DISPATCHER = Symbol.for('undici.globalDispatcher.1');
function forgetConnections() {
  const pool = globalThis[FETCH_DISPATCHER];
  if (pool) {
    globalThis[FETCH_DISPATCHER] = new pool.constructor();
    pool.close().catch(() => {});
  }
  for (const idle of Object.values(http.globalAgent.freeSockets)) {
    for (const socket of idle) socket.destroy();
  }
}

// storeReady: also wait for the relay to say its store is set up (a Redis store is set up after
// the relay starts listening).
function launch(args, storeReady) {
  const proc = spawn(relayBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(proc);
  proc.on('exit', () => {
    running.delete(proc);
    forgetConnections();
  });
  const out = { text: '' };
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('relay did not start: ' + out.text)), 10000);
    const onData = (chunk) => {
      out.text += chunk;
      const m = /listening on (https?):\/\/([^ ]+?):(\d+)(\/\S*)/.exec(out.text);
      if (m && (!storeReady || /store ready/.test(out.text))) {
        clearTimeout(timer);
        resolve({ scheme: m[1], port: Number(m[3]), base: m[4] });
      }
    };
    proc.stdout.setEncoding('utf8');
    proc.stderr.setEncoding('utf8');
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`relay exited (${code ?? signal}): ${out.text}`));
    });
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return { proc, out, ready, exited };
}

/**
 * @param {{ args?: string[], dataDir?: string, port?: number, store?: 'sqlite' | 'redis',
 *   redis?: { url: string }, redisUrl?: string, waitReady?: boolean }} [options]
 *   store: STORE unless given; redis: a shared Redis (from startRedis) instead of one of the
 *   relay's own; redisUrl: a Redis address as it is, reachable or not; waitReady: false to
 *   return once a Redis relay listens, before its store is set up.
 */
export async function startRelay(options = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-relay-test-'));
  const dataDir = options.dataDir ?? path.join(root, 'data');
  const store = options.store ?? (options.redis || options.redisUrl ? 'redis' : STORE);
  const ownRedis = store === 'redis' && !options.redis && !options.redisUrl ? await startRedis() : null;
  const redis = options.redis ?? ownRedis;
  const storeArgs = store !== 'redis' ? [] : ['--store', options.redisUrl ?? redis.url];
  const extra = [...storeArgs, ...(options.args ?? [])];
  let port = options.port ?? 0;
  let run;
  let log = '';

  const relay = {
    dataDir,
    root,
    store,
    /** The Redis this relay keeps its records in, when it has one. */
    redis,
    get port() { return port; },
    get url() { return `http://127.0.0.1:${port}/api/desk`; },
    get pid() { return run.proc.pid; },
    /** Settles with { code, signal } once the running relay has exited of itself or been stopped. */
    get exited() { return run.exited; },
    /** Everything the relay wrote to its output, over every run. */
    get log() { return log + run.out.text; },
    async start() {
      run = launch(['--port', String(port), '--data', dataDir, ...extra],
        store === 'redis' && options.waitReady !== false);
      const info = await run.ready;
      port = info.port;
      run.ready.catch(() => {});
      return relay;
    },
    async stop(signal = 'SIGTERM') {
      if (run.proc.exitCode === null && run.proc.signalCode === null) run.proc.kill(signal);
      const how = await run.exited;
      log += run.out.text;
      run.out.text = '';
      return how;
    },
    kill9() { return relay.stop('SIGKILL'); },
    async restart() {
      await relay.stop();
      return relay.start();
    },
    async close() {
      await relay.stop();
      if (ownRedis) await ownRedis.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  try {
    await relay.start();
  } catch (err) {
    if (ownRedis) await ownRedis.close();
    throw err;
  }
  return relay;
}

/** Reads an event stream from a fetch answer: events as they come, with a way to wait. */
export function readEvents(res) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const events = [];
  const raw = { text: '' };
  let buffer = '';
  let ended = false;
  let failure = null;
  const waiters = new Set();
  const wake = () => { for (const w of [...waiters]) w(); };
  (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const text = decoder.decode(value, { stream: true });
        raw.text += text;
        buffer += text;
        let i;
        while ((i = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, i);
          buffer = buffer.slice(i + 2);
          let event = 'message';
          const data = [];
          let comment = null;
          for (const line of block.split('\n')) {
            if (line.startsWith(':')) comment = line.slice(1).trim();
            else if (line.startsWith('event:')) event = line.slice(6).trim();
            else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
          }
          events.push(data.length ? { event, data: data.join('\n'), at: Date.now() } : { comment, at: Date.now() });
        }
        wake();
      }
    } catch (err) {
      failure = err;  // aborted, or the body was cut short
    }
    ended = true;
    wake();
  })();
  return {
    events,
    raw,
    get ended() { return ended; },
    /** Why reading stopped, when the body did not end cleanly. */
    get failure() { return failure; },
    records: () => events.filter((e) => e.event === 'message').map((e) => JSON.parse(e.data)),
    /** Waits until pred() holds or the time runs out. */
    async until(pred, ms = 5000) {
      const deadline = Date.now() + ms;
      while (!pred()) {
        if (Date.now() > deadline) {
          const tail = events.slice(-3).map((e) => ({ ...e, data: e.data?.slice(0, 80) }));
          throw new Error(`timed out after ${events.length} events${ended ? ' (the stream had ended)' : ''}; the last: ${JSON.stringify(tail)}`);
        }
        await new Promise((resolve) => {
          const t = setTimeout(() => { waiters.delete(done); resolve(); }, Math.max(0, deadline - Date.now()));
          const done = () => { clearTimeout(t); waiters.delete(done); resolve(); };
          waiters.add(done);
        });
      }
    },
    cancel: () => reader.cancel().catch(() => {}),
  };
}

/**
 * Waits until pred() (which may be async) holds, failing with `what` (a text, or a function
 * giving one) after `ms`.
 */
export async function until(pred, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!(await pred())) {
    if (Date.now() > deadline) throw new Error(typeof what === 'function' ? what() : what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function post(url, ch, body, headers = {}, signal) {
  return fetch(`${url}?d=${ch}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
    signal,
  });
}

export async function records(url, ch, after = 0) {
  const res = await fetch(`${url}?d=${ch}&after=${after}`);
  if (!res.ok) throw new Error('status ' + res.status);
  return res.json();
}

export function stream(url, ch, after = 0, signal) {
  return fetch(`${url}?d=${ch}&stream=1&after=${after}`, {
    headers: { Accept: 'text/event-stream' },
    signal,
  });
}
