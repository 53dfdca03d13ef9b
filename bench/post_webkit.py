"""A post's round trip in the real app, for bench/post.bench.js: one copy of the app's test build
under a private X server and one relay. The head starts a desk as people do; then, in its page,
sealed events are posted one at a time on a channel of their own (so the desk itself is not
touched), each timed through the relay client's post as the app calls it and broken down by the
page's fetch: the call, the answer's headers, its body read. The same posts go from this
process straight to the relay over one kept-alive loopback connection, for the relay's own
answer time. Writes JSON to the file given; needs LUMORA_BUILD_DIR."""

import http.client
import json
import os
import socket
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app"))
from journey import App, Display, Relay, SCREEN  # noqa: E402

# Formatted with the number of posts and the rest between them in ms. Each way of posting is
# taken in turn within a round, so load on the machine falls on all of them alike.
POSTS_JS = """
const relay = await import('lumora://app/src/desk/relay.js');
const kasa = await import('lumora://app/src/desk/kasa.js');
const m = await import('lumora://app/src/desk/live-ui.js');
const T = () => performance.now();
const rest = (t) => new Promise((r) => setTimeout(r, t));
const keys = await kasa.deskKeys(kasa.newCode());
const channel = keys.channel;
const base = relay.relayBase();
const envelope = await kasa.sealEvent(keys, { t: 'send', signal: 'risk', items: [{ id: 's1', person: '0000000000000001' }] },
  m.port.state.privateJwk, null);
const body = JSON.stringify(envelope);
const out = { client: [], headers: [], json: [], plain: [], read: [], resource: [] };
// The page's fetch, timed from the call to the answer's headers and to its body read.
const f = window.fetch.bind(window);
let last = null;
window.fetch = (url, init) => {
  const rec = { start: T(), headers: null, json: null };
  last = rec;
  return f(url, init).then((res) => {
    rec.headers = T();
    const json = res.json.bind(res);
    res.json = () => json().then((v) => { rec.json = T(); return v; });
    return res;
  });
};
for (let i = 0; i < %d; i++) {
  let t = T();
  await relay.post(channel, envelope);
  out.client.push(T() - t);
  out.headers.push(last.headers - last.start);
  out.json.push(last.json - last.headers);
  await rest(%d);
  // The same post as a bare fetch without the client's options, for comparison.
  t = T();
  const res = await f(base + '?d=' + channel, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  await res.json();
  out.plain.push(T() - t);
  await rest(%d);
  // A read the relay answers without writing anything, through the client.
  t = T();
  await relay.fetchAfter(channel, 1e9);
  out.read.push(T() - t);
  await rest(20);
}
window.fetch = f;
// What the engine's resource timing says of the posts: from the request's start to the end of
// its answer, as the network side saw it.
for (const e of performance.getEntriesByType('resource')) {
  if (e.name.includes(channel) && e.initiatorType === 'fetch') out.resource.push(e.duration);
}
return out;
"""


def direct(relay, rounds, body):
    """The same posts, and reads, straight to the relay on one kept-alive connection: ms each."""
    u = urllib.parse.urlsplit(relay.url)
    conn = http.client.HTTPConnection(u.hostname, u.port)
    conn.connect()
    conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    channel = os.urandom(16).hex()
    posts, reads = [], []
    for _ in range(rounds):
        for out, method, query, data in ((posts, "POST", "", body), (reads, "GET", "&after=1000000000", None)):
            t = time.perf_counter()
            headers = {"Content-Type": "application/json"} if data else {}
            conn.request(method, f"{u.path}?d={channel}{query}", body=data, headers=headers)
            conn.getresponse().read()
            out.append((time.perf_counter() - t) * 1000)
            time.sleep(0.02)
    conn.close()
    return posts, reads


def main():
    out_path, rounds = sys.argv[1], int(sys.argv[2])
    display = Display(SCREEN)
    relay = None
    head = None
    try:
        relay = Relay("--rate", "100000", "--burst", "100000")
        head = App("head", display, relay)
        head.js("document.getElementById('kur-ad').value = 'Bench';"
                " document.getElementById('kur').requestSubmit(); return null")
        head.wait_for("location.hash.startsWith('#head=') && document.getElementById('davet-baglanti')"
                      " && document.getElementById('davet-baglanti').value", what="the console")
        head.js(POSTS_JS % (5, 20, 20), timeout=120)  # warm up
        got = head.js(POSTS_JS % (rounds, 20, 20), timeout=900)
        envelope = {"v": 1, "n": "0" * 24, "c": "x" * 400}
        got["direct"], got["directRead"] = direct(relay, rounds, json.dumps(envelope))
        got["engine"] = head.js("return navigator.userAgent")
    finally:
        if head is not None:
            head.close()
        if relay is not None:
            relay.close()
        display.close()
    with open(out_path, "w") as f:
        json.dump(got, f)


if __name__ == "__main__":
    main()
