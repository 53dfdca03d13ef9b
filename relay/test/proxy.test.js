// The relay behind a real nginx from Debian, with TLS, configured as the README shows: streams
// pass through at once, and with --trusted-proxy each client network keeps its own limits.
// nginx runs in the foreground on a free loopback port, with its own prefix, temp folders and
// pid file in a temp folder; no system configuration is read or touched.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { channel, envelope, startRelay } from './harness.js';

const NGINX = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p)) ?? 'nginx';

const running = new Set();
process.on('exit', () => {
  for (const p of running) p.kill('SIGKILL');
});

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

function nginxConf({ dir, port, relayPort, cert, key }) {
  return `
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;

  upstream lumora_relay {
    server 127.0.0.1:${relayPort};
    keepalive 32;
  }
  server {
    listen 127.0.0.1:${port} ssl;
    ssl_certificate ${cert};
    ssl_certificate_key ${key};
    location /api/desk {
      proxy_pass http://lumora_relay;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_read_timeout 10m;
    }
    location ~ ^/(lab/|lumora$|halvik$|$) {
      proxy_pass http://lumora_relay;
    }
  }
}
`;
}

/** A relay with `args` behind its own nginx with TLS. */
async function behindNginx(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-nginx-'));
  const cert = path.join(dir, 'cert.pem'), key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const relay = await startRelay({ args });
  let proc;
  let port;
  let log = '';
  for (let attempt = 0; attempt < 3 && !proc; attempt++) {
    port = await freePort();
    const conf = path.join(dir, 'nginx.conf');
    fs.writeFileSync(conf, nginxConf({ dir, port, relayPort: relay.port, cert, key }));
    // master_process off: one process as this user, so the temp folders here serve as they are.
    const p = spawn(NGINX, ['-p', dir, '-c', conf, '-e', path.join(dir, 'error.log'),
      '-g', 'daemon off; master_process off;'], { stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(p);
    p.stdout.on('data', (d) => { log += d; });
    p.stderr.on('data', (d) => { log += d; });
    const exited = new Promise((resolve) => p.on('exit', () => { running.delete(p); resolve(); }));
    const deadline = Date.now() + 5000;
    let up = false;
    while (!up && p.exitCode === null && Date.now() < deadline) {
      up = await canConnect(port);
      if (!up) await new Promise((r) => setTimeout(r, 50));
    }
    if (up) proc = { p, exited };
    else { p.kill('SIGKILL'); await exited; }
  }
  if (!proc) {
    await relay.close();
    throw new Error('nginx did not start: ' + log);
  }
  const ca = fs.readFileSync(cert);
  return {
    relay,
    url: `https://127.0.0.1:${port}/api/desk`,
    /** One request through nginx from the given loopback address, on a connection of its own;
     * `path` instead of the API for one of the relay's own pages. */
    request(from, query, { method = 'GET', body, headers = {}, path: page } = {}, onData) {
      return new Promise((resolve, reject) => {
        const req = https.request(`https://127.0.0.1:${port}${page ?? '/api/desk' + query}`, {
          method, ca, localAddress: from, agent: false,
          headers: { ...(body ? { 'Content-Type': 'application/json' } : {}), ...headers },
        }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => {
            text += d;
            if (onData) onData(text, req, res);
          });
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
          res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, text }));
        });
        req.on('error', (err) => (onData ? resolve({ text: '' }) : reject(err)));
        req.end(body);
      });
    },
    async close() {
      proc.p.kill('SIGTERM');
      await proc.exited;
      await relay.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('behind nginx', () => {
  test('the landing page of invite links and the site pages pass through as the relay serves them', async () => {
    const site = await behindNginx([]);
    try {
      for (const page of ['/lab/desk-live', '/lab/desk-live.js', '/lab/site.css', '/lumora', '/halvik', '/']) {
        const res = await site.request('127.0.0.1', '', { path: page });
        assert.equal(res.status, 200, page);
        assert.match(res.headers['content-security-policy'], /^default-src 'none'; script-src 'self';/, page);
      }
    } finally {
      await site.close();
    }
  });

  test('a stream speaks at once and each record arrives as it is stored', async () => {
    const site = await behindNginx(['--trusted-proxy', '127.0.0.1', '--keepalive', '1h']);
    try {
      const ch = channel(1);
      const seen = [];
      let opened;
      const streaming = site.request('127.0.1.1', `?d=${ch}&stream=1&after=0`,
        { headers: { Accept: 'text/event-stream' } },
        (text, req, res) => {
          opened ??= res;
          seen.push({ at: Date.now(), text });
          if ((text.match(/^data: /gm) || []).length >= 3) req.destroy();
        });
      const until = async (pred, ms = 5000) => {
        const deadline = Date.now() + ms;
        while (!pred()) {
          assert.ok(Date.now() < deadline, `waited for the stream: ${JSON.stringify(seen.at(-1)?.text)}`);
          await new Promise((r) => setTimeout(r, 10));
        }
      };
      await until(() => seen.length > 0);
      assert.match(seen[0].text, /^: /, 'the first line comes through at once');
      assert.equal(opened.headers['x-accel-buffering'], undefined, 'nginx takes the header for itself');
      // No keep-alive comments run (1 h), so only the records themselves can push anything out.
      for (let i = 1; i <= 3; i++) {
        const posted = Date.now();
        const res = await site.request('127.0.2.1', `?d=${ch}`, { method: 'POST', body: JSON.stringify(envelope(i)) });
        assert.equal(res.status, 200);
        await until(() => (seen.at(-1).text.match(/^data: /gm) || []).length >= i);
        assert.ok(seen.at(-1).at - posted < 1000, `record ${i} came ${seen.at(-1).at - posted} ms after its post`);
      }
      await streaming;
      const records = seen.at(-1).text.split('\n').filter((l) => l.startsWith('data: ')).map((l) => JSON.parse(l.slice(6)));
      assert.deepEqual(records.map((r) => r.q), [1, 2, 3]);
    } finally {
      await site.close();
    }
  });

  // Client A makes five requests, then client B on another network one; with the proxy trusted
  // B has its own bucket, without it everyone shares the proxy's.
  const cases = [
    [['--trusted-proxy', '127.0.0.1'], 200, 'each client network has its own rate limit'],
    [['--trusted-proxy', '127.0.0.0/24', '--trusted-proxy', '::1'], 200, 'trusted proxies given as networks'],
    [[], 429, 'without --trusted-proxy every client counts as the proxy'],
  ];
  for (const [flags, other, name] of cases) {
    test(name, async () => {
      const site = await behindNginx([...flags, '--rate', '0.5', '--burst', '3']);
      try {
        const ch = channel(2);
        const statuses = [];
        for (let i = 0; i < 5; i++) {
          // A header written by the client names another network; it is not believed.
          const res = await site.request('127.0.1.1', `?d=${ch}&after=0`, { headers: { 'X-Forwarded-For': `127.0.${50 + i}.1` } });
          statuses.push(res.status);
        }
        assert.deepEqual(statuses, [200, 200, 200, 429, 429]);
        const b = await site.request('127.0.2.1', `?d=${ch}&after=0`);
        assert.equal(b.status, other);
        if (other === 429) assert.match(b.headers['retry-after'], /^\d+$/);
      } finally {
        await site.close();
      }
    });
  }
});
