// A small Redis stand-in on loopback speaking RESP, for tests of how the relay takes answers it
// should not trust: each script the relay runs is answered by a handler the test sets, and every
// answer can be held back a while.
import net from 'node:net';

/** RESP for a value: strings are bulk strings, numbers integers, arrays arrays; { status },
 * { error } and { raw } (bytes as they are) for the rest. */
export function resp(v) {
  if (v === null) return '$-1\r\n';
  if (typeof v === 'number') return `:${v}\r\n`;
  if (typeof v === 'string') return `$${Buffer.byteLength(v)}\r\n${v}\r\n`;
  if (Array.isArray(v)) return `*${v.length}\r\n` + v.map(resp).join('');
  if (v.status !== undefined) return `+${v.status}\r\n`;
  if (v.error !== undefined) return `-${v.error}\r\n`;
  if (v.raw !== undefined) return v.raw;
  throw new Error('no RESP for ' + JSON.stringify(v));
}

/** Reads whole commands (arrays of bulk strings) off a buffer; returns them and the rest. */
function parse(buf) {
  const out = [];
  let at = 0;
  for (;;) {
    const start = at;
    const line = () => {
      const end = buf.indexOf('\r\n', at);
      if (end < 0) return null;
      const text = buf.subarray(at, end).toString();
      at = end + 2;
      return text;
    };
    const head = line();
    if (head === null || head[0] !== '*') { at = start; break; }
    const n = Number(head.slice(1));
    const args = [];
    let whole = true;
    for (let i = 0; i < n; i++) {
      const len = line();
      if (len === null || at + Number(len.slice(1)) + 2 > buf.length) { whole = false; break; }
      const size = Number(len.slice(1));
      args.push(buf.subarray(at, at + size).toString());
      at += size + 2;
    }
    if (!whole) { at = start; break; }
    out.push(args);
  }
  return { commands: out, rest: buf.subarray(at) };
}

/**
 * Starts the stand-in. Handlers get the script's keys and arguments and return a value for resp()
 * (or a promise of one): post (the numbering script), read, presence. `delayMs` holds back every
 * answer. Settings are those of a server that syncs every write, without a memory bound.
 */
export async function startFakeRedis() {
  let q = 0;
  const fake = {
    delayMs: 0,
    connections: 0,
    subscribes: 0,
    commands: [],
    subscribers: new Set(),
    fan: '',
    config: { appendonly: 'yes', appendfsync: 'always', 'maxmemory-policy': 'noeviction' },
    post: () => [String(++q), String(Date.now())],
    read: () => ['0', [], 0],
    presence: () => [],
    /** Sends a pub/sub message to every subscribed link. */
    publish(text) {
      for (const s of fake.subscribers) s.write(resp(['message', fake.fan, text]));
    },
  };
  const answer = async (sock, args) => {
    const name = args[0].toUpperCase();
    fake.commands.push(name);
    switch (name) {
      case 'CONFIG': return [args[2], fake.config[args[2]] ?? ''];
      case 'INFO': return 'used_memory:1000000\r\nmaxmemory:0\r\n';
      case 'PING': return fake.subscribers.has(sock) ? ['pong', ''] : { status: 'PONG' };
      case 'EXISTS': return 0;
      case 'ZRANGEBYSCORE': return [];
      case 'SUBSCRIBE':
        fake.subscribes++;
        fake.fan = args[1];
        fake.subscribers.add(sock);
        return ['subscribe', args[1], 1];
      case 'EVAL':
      case 'EVALSHA': {
        const count = Number(args[2]);
        const keys = args.slice(3, 3 + count), argv = args.slice(3 + count);
        if (keys[0].startsWith('lumora:p:')) return fake.presence(keys, argv);
        if (keys[0].startsWith('lumora:r:') && count === 2) return fake.post(keys, argv);
        if (keys[0].startsWith('lumora:r:')) return fake.read(keys, argv);
        return 0;
      }
      default: return { error: 'ERR unknown command' };
    }
  };
  const open = new Set();
  const server = net.createServer((sock) => {
    fake.connections++;
    open.add(sock);
    sock.on('close', () => open.delete(sock));
    let buf = Buffer.alloc(0);
    let chain = Promise.resolve();
    sock.on('error', () => {});
    sock.on('close', () => fake.subscribers.delete(sock));
    sock.on('data', (d) => {
      const { commands, rest } = parse(Buffer.concat([buf, d]));
      buf = rest;
      for (const args of commands) {
        // Answers leave in the order asked, each after the delay.
        chain = chain.then(async () => {
          const value = await answer(sock, args);
          if (fake.delayMs) await new Promise((r) => setTimeout(r, fake.delayMs));
          if (!sock.destroyed) sock.write(resp(value));
        });
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.port = /** @type {net.AddressInfo} */ (server.address()).port;
  fake.url = `redis://127.0.0.1:${fake.port}/0`;
  fake.close = () => new Promise((resolve) => {
    for (const s of open) s.destroy();
    server.close(() => resolve());
    server.unref();
  });
  return fake;
}
