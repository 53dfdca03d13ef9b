// HTTPS: the relay serves the same API over TLS when given a certificate and key.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { channel, envelope, startRelay } from './harness.js';

function request(url, { method = 'GET', body, ca, headers = {} }, onChunk) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
        if (onChunk) onChunk(text, req);
      });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
      res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', (err) => (onChunk ? resolve({ text: '' }) : reject(err)));
    req.end(body);
  });
}

test('posts, reads and streams over TLS', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-relay-tls-'));
  const cert = path.join(dir, 'cert.pem'), key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const relay = await startRelay({ args: ['--tls-cert', cert, '--tls-key', key] });
  try {
    const ca = fs.readFileSync(cert);
    const base = relay.url.replace('http:', 'https:');
    const ch = channel(1);
    const env = envelope('over tls');
    const posted = await request(`${base}?d=${ch}`, {
      method: 'POST', ca, body: JSON.stringify(env), headers: { 'Content-Type': 'application/json' },
    });
    assert.equal(posted.status, 200);
    assert.deepEqual(JSON.parse(posted.text), { q: 1 });
    const got = await request(`${base}?d=${ch}&after=0`, { ca });
    assert.deepEqual(JSON.parse(got.text).records.map((r) => r.e), [env]);
    assert.equal(got.headers['cache-control'], 'no-store');
    const streamed = await request(`${base}?d=${ch}&stream=1&after=0`,
      { ca, headers: { Accept: 'text/event-stream' } },
      (text, req) => { if (text.includes('"q":1')) req.destroy(); });
    assert.match(streamed.text, /^: .*\n\ndata: \{"q":1,/);
    // Plain HTTP on the TLS port gets nowhere, and the relay goes on.
    await fetch(`${relay.url}?d=${ch}&after=0`).then(() => assert.fail('answered'), () => {});
    assert.equal((await request(`${base}?d=${ch}&after=0`, { ca })).status, 200);
  } finally {
    await relay.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
