"""A trader's copy of the real app (the test build, WebKitGTK, under a private X server)
reopening a desk of 3,000 records and 50 traders from its stored copy, against a real relay
that holds the same records: page load to the trader screen caught up (S.booting false), with
the stored proof of the last replay and with the proof taken out of the stored copy; then the
page's Web Crypto cost per operation. Prints one JSON line. Used by bench/trader-start.bench.js;
needs LUMORA_BUILD_DIR."""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "host", "bench"))
from journey import App, Display, Relay  # noqa: E402
from crypto import GROUPS, RUNS_JS  # noqa: E402

RUNS = int(os.environ.get("LUMORA_BENCH_RUNS", "5"))
STATE = "(await import('/src/desk/live-ui.js')).port.state"

# The page's own timeline of this load, in ms from the start of its navigation: the modules
# run (DOMContentLoaded), the first relay read of the catch-up sent (the stored copy read and
# its proof checked, or its records replayed), and the presence call that follows the end of
# the first catch-up at once (S.booting false). Resource timing gives these after the fact.
TIMELINE = """
const S = %s;
const nav = performance.getEntriesByType('navigation')[0];
const relay = performance.getEntriesByType('resource').filter((e) => e.name.startsWith(TARVEL_RELAY));
const read = relay.find((e) => e.name.includes('&after=') && !e.name.includes('stream=1'));
const presence = relay.find((e) => e.name.includes('online=1'));
if (!presence || !read) return null;
const stored = S.records.filter((r, i) => S.opened[i] === undefined).length;
return { modules: nav.domContentLoadedEventEnd, read: read.startTime, caught: read.responseEnd,
         booted: presence.startTime, seen: window.__seen ?? null, unopened: stored,
         shown: !document.getElementById('trader').hidden, people: S.live.desk.people.length,
         items: S.live.desk.items.length };
""" % STATE

# Started as soon as the page has loaded: notes when it first sees the catch-up ended, a check
# on the resource timing figure (never earlier than it).
WATCH = """
const S = %s;
window.__seen = null;
(function look() {
  if (!S.booting) window.__seen = performance.now();
  else setTimeout(look, 0);
})();
return null;
""" % STATE


def node(*args):
    done = subprocess.run(["node", os.path.join(HERE, "..", "tests", "app", "full_desk.mjs"), *args],
                          capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    display = Display()
    relay = None
    app = None
    try:
        relay = Relay("--rate", "100000", "--burst", "100000")
        t0 = time.monotonic()
        desk = node("make", relay.url, "Bench desk")
        made = time.monotonic() - t0
        key = "lumora.log." + desk["channel"]
        fragment = "#join=" + desk["invite"]
        app = App("trader", display, relay)
        app.js(f"localStorage.setItem('lumora.member.{desk['channel']}', "
               f"{json.dumps(json.dumps(desk['member']))}); return null")

        def settle():
            """Until the copy has applied and saved, with its proof, all the relay holds (this
            copy's own join of each load included), so each load starts from the same copy."""
            end = time.monotonic() + 120
            while time.monotonic() < end:
                last = relay.records(desk["channel"], after=10 ** 12)["last"]
                if app.js(f"""const S = {STATE};
                    const v = JSON.parse(localStorage.getItem({json.dumps(key)}) || 'null');
                    return S.live.last === {last} && !!v && !!v.proof && v.proof.last === {last};"""):
                    return last
                time.sleep(0.1)
            raise RuntimeError("the copy did not settle")

        def load(strip):
            if strip:
                app.js(f"const v = JSON.parse(localStorage.getItem({json.dumps(key)})); delete v.proof;"
                       f" localStorage.setItem({json.dumps(key)}, JSON.stringify(v)); return null")
            size = app.js(f"return (localStorage.getItem({json.dumps(key)}) || '').length")
            app.open_page(fragment, timeout=120)
            app.js(WATCH)
            end = time.monotonic() + 120
            while time.monotonic() < end:
                got = app.js(f"if (({STATE}).booting) return null; {TIMELINE}")
                if got and got["seen"] is not None:
                    got["stored"] = size
                    settle()
                    return got
                time.sleep(0.05)
            raise RuntimeError("the page did not catch up")

        first = load(False)  # nothing stored yet: everything from the relay
        runs = {"with": [], "without": []}
        for _ in range(RUNS):
            runs["with"].append(load(False))
            runs["without"].append(load(True))
        ops = app.js("const kasa = await import('lumora://app/src/desk/kasa.js');\n"
                        f"{RUNS_JS}\nreturn await measure(kasa, crypto.subtle, {GROUPS});", timeout=600)
        engine = app.js("return navigator.userAgent")
        print(json.dumps({"made": made, "records": desk["last"], "first": first, **runs,
                          "crypto": ops, "engine": engine}))
    finally:
        if app:
            app.close()
        if relay:
            relay.close()
        display.close()


if __name__ == "__main__":
    main()
