"""Signal latency in the real app, for bench/signal.bench.js: two copies of the app's test build
(head and trader, own data and D-Bus) under a private X server and one relay with --stats. The
head starts a desk and the trader joins it by its invite, as people do; then the probes of
bench/latency-probe.js go into the head's page, the trader's page and the trader's orb window
(which answers each signal as a trader at the orb does), and the head page sends the signals.
Writes {rounds, trader, relayLog} as JSON to the file given; needs LUMORA_BUILD_DIR."""

import json
import os
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app"))
from journey import App, Display, Relay, SCREEN  # noqa: E402
from webkit_rounds import ROUNDS_JS  # noqa: E402


def main():
    out_path, rounds = sys.argv[1], int(sys.argv[2])
    with open(os.path.join(here, "latency-probe.js")) as f:
        probe = f.read()
    display = Display(SCREEN)
    relay = None
    apps = []
    try:
        relay = Relay("--stats", "--rate", "100000", "--burst", "100000")
        head, trader = App("head", display, relay), App("trader", display, relay)
        apps += [head, trader]

        head.js("document.getElementById('kur-ad').value = 'Bench';"
                " document.getElementById('kur').requestSubmit(); return null")
        head.wait_for("location.hash.startsWith('#head=') && document.getElementById('davet-baglanti')"
                      " && document.getElementById('davet-baglanti').value", what="the console")
        invite = head.js("return document.getElementById('davet-baglanti').value")
        trader.js("location.hash = %s; return null" % json.dumps(invite[invite.index("#join="):]))
        trader.wait_for("document.getElementById('kimlik') && !document.getElementById('kimlik').hidden",
                        what="the name form")
        trader.js("document.getElementById('kimlik-ad').value = 'Ana';"
                  " document.getElementById('kimlik-form').requestSubmit(); return null")
        head.wait_for("(async () => (await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk.people"
                      ".length === 1)()", what="the join")
        person = head.js("return (await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk.people[0].id")
        trader.wait_loaded("orb")
        trader.wait_for("document.getElementById('trader-masa').textContent === 'Bench'", what="the screen")

        head.js(probe + "\ninstallProbe('page'); return null")
        trader.js(probe + "\ninstallProbe('page'); return null")
        trader.js(probe + """
            const seen = installProbe('orb', null, (a) => window.__lumoraShell.emit('main', 'orb-action', a));
            await window.__lumoraShell.listen('orb-state', seen);
            return null""", window="orb")

        body = ROUNDS_JS % (5, json.dumps(person), 30)
        head.js(body, timeout=120)  # warm up
        head.js("window.__probe.posts.length = 0; return null")
        got = head.js(ROUNDS_JS % (rounds, json.dumps(person), 30), timeout=900)
        page = trader.js("return window.__probe")
        orb = trader.js("return window.__probe", window="orb")
        page["lit"] = orb["lit"]
    finally:
        for app in apps:
            app.close()
        if relay is not None:
            relay.close()
        display.close()
    with open(out_path, "w") as f:
        json.dump({"rounds": got, "trader": page, "relayLog": "\n".join(relay.log)}, f)


if __name__ == "__main__":
    main()
