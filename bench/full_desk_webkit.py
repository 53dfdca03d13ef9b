"""Signal latency on a full desk in the real app, for bench/full-desk.bench.js: a desk of 3,300
records and 50 traders made on a real relay (tests/app/full_desk.mjs), a head's copy and a
trader's copy of the test build (own data and D-Bus, one private X server) caught up with it,
each holding the newest sealed records its 1.5 MB budget takes, about 1,300. Then the probes of
bench/latency-probe.js go into both pages and the trader's orb window (which answers each
signal as a trader at the orb does), and the head page sends the signals one at a time, each
after a rest in which both copies settle. Last, each page times its own save of the desk copy
directly. Writes {rounds, trader, head, saves, stored, relayLog} as JSON to the file given;
needs LUMORA_BUILD_DIR."""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app"))
from journey import App, Display, Relay, SCREEN  # noqa: E402
from webkit_rounds import ROUNDS_JS  # noqa: E402

RECORDS = 3300
STATE = "(await import('lumora://app/src/desk/live-ui.js')).port.state"

# A save of the desk copy as the record chain makes one, timed in the page while nothing else
# runs: the proof, the stored text, and the whole save into the store. The copy saved is a
# fresh clone of the page's each time (a new base, as after the fold of every batch on a full
# desk, so nothing is taken from the digest caches that a fold would empty); it holds exactly
# what the page holds, so the value written is the one already stored.
SAVE_JS = """
const S = %s;
const copy = await import('lumora://app/src/desk/copy.js');
const proof = await import('lumora://app/src/desk/proof.js');
const store = await import('lumora://app/src/desk/store.js');
const key = store.logKey(S.channel);
const local = store.localStore(localStorage);
const T = () => performance.now();
const out = { proof: [], text: [], persist: [], size: 0 };
for (let i = 0; i < %d; i++) {
  const c = { base: copy.thaw(copy.freeze(S.base)), live: copy.thaw(copy.freeze(S.live)),
              records: S.records.slice(), opened: S.opened.slice(), storeFull: false,
              keys: S.keys, publicKey: S.publicKey };
  let t = T();
  const p = await proof.makeProof(c);
  out.proof.push(T() - t);
  t = T();
  const text = JSON.stringify({ v: 2, base: { ...c.base, removed: [...c.base.removed] }, records: c.records, proof: p });
  out.text.push(T() - t);
  out.size = text.length;
  c.base = copy.thaw(copy.freeze(S.base));
  t = T();
  await copy.persist(c, local, key, Date.now());
  out.persist.push(T() - t);
  if (c.storeFull) throw new Error('the store refused the copy');
}
// Saves as the record chain makes them on this desk: the copy is rebuilt from the page's base
// with all but its newest records, saved once, then each of the newest records is applied and
// saved on its own, under a key of its own. Today's desk is what the page holds.
const { openAll } = await import('lumora://app/src/desk/live.js');
const runs = Math.min(%d, S.records.length - 1);
const c = { base: copy.thaw(copy.freeze(S.base)), live: copy.thaw(copy.freeze(S.base)), records: [], opened: [],
            storeFull: false, keys: S.keys, publicKey: S.publicKey };
await openAll(c, S.records.slice(0, S.records.length - runs), S.keys, S.publicKey);
const chainKey = key + '.bench';
await copy.persist(c, local, chainKey, Date.now());
out.chain = [];
for (const rec of S.records.slice(S.records.length - runs)) {
  await openAll(c, [rec], S.keys, S.publicKey);
  const t = T();
  await copy.persist(c, local, chainKey, Date.now());
  out.chain.push(T() - t);
  if (c.storeFull) throw new Error('the store refused the copy');
}
for (const k of Object.keys(localStorage)) if (k.startsWith(chainKey)) localStorage.removeItem(k);
return out;
"""


def anonymous(pid):
    """Anonymous memory in KiB of a process and everything it started (the `Anonymous` line of
    smaps_rollup: what the processes themselves hold, not shared library pages), by name."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                continue
    out, todo = {}, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                kib = sum(int(line.split()[1]) for line in f if line.startswith("Anonymous:"))
        except OSError:
            continue
        if kib:
            out[name] = out.get(name, 0) + kib
    return out


def node(*args):
    done = subprocess.run(["node", os.path.join(here, "..", "tests", "app", "full_desk.mjs"), *args],
                          capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    out_path, rounds = sys.argv[1], int(sys.argv[2])
    rest = int(os.environ.get("FULL_DESK_REST_MS", "400"))
    save_runs = int(os.environ.get("FULL_DESK_SAVE_RUNS", "10"))
    with open(os.path.join(here, "latency-probe.js")) as f:
        probe = f.read()
    display = Display(SCREEN)
    relay = None
    apps = []
    try:
        relay = Relay("--stats", "--rate", "100000", "--burst", "100000")
        desk = node("make", relay.url, "Bench desk", str(RECORDS))
        key = "lumora.log." + desk["channel"]
        head, trader = App("head", display, relay), App("trader", display, relay)
        apps += [head, trader]
        trader.js(f"localStorage.setItem('lumora.member.{desk['channel']}', "
                  f"{json.dumps(json.dumps(desk['member']))}); return null")
        head.js(f"localStorage.setItem('lumora.heads', {json.dumps(json.dumps({desk['channel']: desk['head']}))});"
                " return null")
        for app, fragment in ((head, "#head=" + desk["channel"]), (trader, "#join=" + desk["invite"])):
            app.open_page(fragment, timeout=60)
            app.wait_for(f"(async () => {{ const S = {STATE}; return !!S && !S.booting && S.live.last > 0; }})()",
                         timeout=180, what="the first catch-up to end")

        def settled():
            """Whether both copies have applied and saved, with its proof, all the relay holds."""
            last = relay.records(desk["channel"], after=10 ** 12)["last"]
            return all(app.js(f"""const S = {STATE};
                const v = JSON.parse(localStorage.getItem({json.dumps(key)}) || 'null');
                return S.live.last === {last} && !!v && !!v.proof && v.proof.last === {last};""")
                       for app in (head, trader))

        end = time.monotonic() + 180
        while not settled():
            if time.monotonic() > end:
                raise RuntimeError("the copies did not settle")
            time.sleep(0.2)
        trader.wait_loaded("orb", timeout=60)
        trader.wait_for("!document.getElementById('trader').hidden", what="the trader screen")
        person = desk["member"]["id"]
        stored = {app.name: app.js(f"return (localStorage.getItem({json.dumps(key)}) || '').length")
                  for app in (head, trader)}
        held = {app.name: app.js(f"return ({STATE}).records.length") for app in (head, trader)}

        # The head console of the full desk, settled, before the probes go in.
        memory = {app.name: anonymous(app.host.proc.pid) for app in (head, trader)}
        head.js(probe + "\ninstallProbe('page'); return null")
        trader.js(probe + "\ninstallProbe('page'); return null")
        trader.js(probe + """
            const seen = installProbe('orb', null, (a) => window.__lumoraShell.emit('main', 'orb-action', a));
            await window.__lumoraShell.listen('orb-state', seen);
            return null""", window="orb")

        head.js(ROUNDS_JS % (3, json.dumps(person), rest), timeout=300)  # warm up
        head.js("window.__probe.posts.length = 0; return null")
        got = head.js(ROUNDS_JS % (rounds, json.dumps(person), rest), timeout=1800)
        end = time.monotonic() + 60
        while not settled():
            if time.monotonic() > end:
                raise RuntimeError("the copies did not settle after the rounds")
            time.sleep(0.2)
        page = trader.js("return window.__probe")
        orb = trader.js("return window.__probe", window="orb")
        page["lit"] = orb["lit"]
        head_probe = head.js("return window.__probe")
        chain_runs = int(os.environ.get("FULL_DESK_CHAIN_RUNS", "100"))
        saves = {app.name: app.js(SAVE_JS % (STATE, save_runs, chain_runs), timeout=600) for app in (head, trader)}
        engine = head.js("return navigator.userAgent")
    finally:
        for app in apps:
            app.close()
        if relay is not None:
            relay.close()
        display.close()
    with open(out_path, "w") as f:
        json.dump({"rounds": got, "trader": page, "head": head_probe, "saves": saves, "stored": stored,
                   "held": held, "records": desk["last"], "engine": engine, "memory": memory,
                   "relayLog": "\n".join(relay.log)}, f)


if __name__ == "__main__":
    main()
