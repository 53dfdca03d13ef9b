"""The head's send-to-applied latency during a rename flood in the real app, for
bench/rename-flood.bench.js: a desk of 50 traders on a real relay (tests/app/full_desk.mjs), the
head's copy of the test build under Xvfb caught up with it; then one trader's signed joins, each
with a new name, are posted at a steady rate (bench/rename-flood.mjs) while the head page sends
one signal at a time and times each from the send call to its own copy having applied it.
Writes {quiet, flood, posted, engine} as JSON to the file given; needs LUMORA_BUILD_DIR."""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app"))
from journey import App, Display, Relay, SCREEN  # noqa: E402
from webkit_rounds import PRELUDE  # noqa: E402

STATE = "(await import('lumora://app/src/desk/live-ui.js')).port.state"

# Formatted with the run's length in ms, the trader's id as JSON and the rest between sends.
ROUNDS_JS = PRELUDE + """
const until = T() + %d;
for (let i = 0; T() < until; i++) {
  const [id] = live.reserveItemIds(m.port.state.live, 1);
  const t0 = T();
  const { q } = await m.port.headSend({ t: 'send', signal: i %% 2 ? 'call' : 'risk', items: [{ id, person: %s }] });
  await m.port.applied(q);
  out.push(T() - t0);
  await rest(%d);
}
return out;
"""


def main():
    out_path = sys.argv[1]
    count = int(os.environ.get("FLOOD_JOINS", "3000"))
    seconds = int(os.environ.get("FLOOD_SECONDS", "40"))
    rest = 200
    display = Display(SCREEN)
    relay = None
    head = None
    flood = None
    try:
        relay = Relay("--rate", "100000", "--burst", "100000")
        made = subprocess.run(["node", os.path.join(here, "..", "tests", "app", "full_desk.mjs"), "make",
                               relay.url, "Flood desk", "300"],
                              capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
        desk = json.loads(made.stdout.strip().splitlines()[-1])
        head = App("head", display, relay)
        head.js(f"localStorage.setItem('lumora.heads', {json.dumps(json.dumps({desk['channel']: desk['head']}))});"
                " return null")
        head.open_page("#head=" + desk["channel"], timeout=60)
        head.wait_for(f"(async () => {{ const S = {STATE}; return !!S && !S.booting && S.live.last >= {desk['last']}; }})()",
                      timeout=180, what="the first catch-up to end")
        # Signals go to a trader other than the one flooding.
        person = head.js(f"const S = {STATE}; return S.live.desk.people.find((p) => p.id !== {json.dumps(desk['member']['id'])}).id")
        quiet = head.js(ROUNDS_JS % (5000, json.dumps(person), rest), timeout=120)
        flood = subprocess.Popen(["node", os.path.join(here, "rename-flood.mjs"), relay.url, desk["code"],
                                  json.dumps(desk["member"]), str(count), str(seconds)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        during = head.js(ROUNDS_JS % (seconds * 1000, json.dumps(person), rest), timeout=seconds + 300)
        out, err = flood.communicate(timeout=300)
        if flood.returncode != 0:
            raise RuntimeError(err)
        posted = json.loads(out.strip().splitlines()[-1])
        name = head.js(f"const S = {STATE}; return S.live.desk.people.find((p) => p.id === {json.dumps(desk['member']['id'])}).name")
        engine = head.js("return navigator.userAgent")
    finally:
        if flood is not None and flood.poll() is None:
            flood.kill()
        if head is not None:
            head.close()
        if relay is not None:
            relay.close()
        display.close()
    with open(out_path, "w") as f:
        json.dump({"quiet": quiet, "flood": during, "posted": posted, "name": name, "engine": engine}, f)


if __name__ == "__main__":
    main()
