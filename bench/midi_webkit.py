"""MIDI latency in the real app, for bench/midi.bench.js: a JACK server of its own on the dummy
driver and a virtual controller (tests/app/jack_midi.py), the app's test build on a head console
of two traders with the controller's CC 7 mapped to the master. Each round the controller writes
one control change (stamped with the wall-clock time it was written) and the page stamps the
frame that draws the master's new value; the floor is the same draw after the page's own fader
input, without MIDI. Writes {midi, floor} (milliseconds each) as JSON to the file given."""

import json
import os
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app"))
import test_mixer  # noqa: E402
from jack_midi import Controller, JackServer  # noqa: E402
from journey import App, Display, Relay, SCREEN  # noqa: E402

# In the page: for each change of the master's value text, the epoch time the page wrote it
# (the mutation) and the time of the frame that draws it; and for each MIDI message, when the
# host had it from the back end and when the page had it from the host.
PROBE = """
    const now = () => performance.timeOrigin + performance.now();
    const value = document.querySelector('[data-strip="master"] .kanal-deger');
    window.__drawn = [];
    window.__heard = [];
    window.__waiters = [];
    await window.__lumoraShell.listen('midi-in', (batch) => {
      for (const m of batch) window.__heard.push([m.time, now()]);
    });
    new MutationObserver(() => {
      const text = value.textContent;
      const written = now();
      requestAnimationFrame(() => {
        window.__drawn.push([text, written, now()]);
        for (const w of window.__waiters.splice(0)) w();
      });
    }).observe(value, { childList: true, characterData: true, subtree: true });
    window.__drawnCount = (n) => new Promise((resolve) => {
      const check = () => (window.__drawn.length >= n ? resolve(window.__drawn[n - 1]) : window.__waiters.push(check));
      check();
    });
    return null;
"""

# The page's own fader input, at a random moment of the frame as a message would come.
FLOOR = """
    const input = document.querySelector('[data-strip="master"] input');
    const out = [];
    for (let i = 0; i < %d; i++) {
      const v = %s[i %% %d];
      await new Promise((r) => setTimeout(r, Math.random() * 17));
      const n = window.__drawn.length + 1;
      const t0 = performance.timeOrigin + performance.now();
      input.value = String(v);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const [, written, drawn] = await window.__drawnCount(n);
      out.push([written - t0, drawn - t0]);
    }
    return out;
"""


PERIOD = 128  # frames at 48 kHz: 2.7 ms cycles


def cc(percent):
    return round(percent / 100 * 127)


def main():
    out_path, rounds = sys.argv[1], int(sys.argv[2])
    # Each value differs from the one before, so every message redraws the master.
    values = [p for p in range(20, 101, 5)] + [p for p in range(95, 20, -5)]
    display = Display(SCREEN)
    relay = jack = box = app = None
    try:
        jack = JackServer(PERIOD)
        box = Controller(jack, "Bench Box")
        relay = Relay()
        app = App("head", display, relay, jack.env)
        desk = app.module("src/desk/kasa.js", test_mixer.MAKE_DESK % json.dumps(["Ana", "Ben"]))
        app.open_page("#head=" + desk["channel"])
        app.wait_for("document.querySelectorAll('#kanallar [data-strip]').length === 3")
        app.js("document.getElementById('midi-ac').click(); return null")
        app.wait_for("document.getElementById('midi-ac').textContent === 'Controller: Bench Box'")
        app.js("document.getElementById('midi-learn').click();"
               " document.querySelector('[data-strip=\"master\"]').click(); return null")
        box.play([0xB0, 7, 127])
        app.wait_for("document.getElementById('midi-text').textContent.startsWith('Click')")
        app.js("document.getElementById('midi-finish').click(); return null")
        # At the screen's 100 the control takes over; then it moves the master.
        box.play([0xB0, 7, 127], [0xB0, 7, cc(15)])
        app.wait_for("document.querySelector('[data-strip=\"master\"] input').value === '15'")
        app.js(PROBE)

        midi = []
        lost = 0
        shown = 15
        i = 0
        while len(midi) < rounds:
            percent = values[i % len(values)]
            i += 1
            if percent == shown:
                continue
            before = len(box.stamps)
            n = app.js("return window.__drawn.length") + 1
            heard = app.js("return window.__heard.length")
            box.play([0xB0, 7, cc(percent)])
            try:
                text, written, drawn = app.js("return await window.__drawnCount(%d)" % n, timeout=2)
            except AssertionError:
                # JACK drops the MIDI of a cycle it missed (see the xruns): counted, not timed.
                lost += 1
                if lost > rounds // 10:
                    raise RuntimeError(f"{lost} messages lost, {box.xruns} missed cycles")
                shown = int(app.js("return document.querySelector('[data-strip=\"master\"] input').value"))
                continue
            shown = percent
            if text != f"{percent}%":
                raise RuntimeError(f"drew {text} for {percent}%")
            sent = box.stamps[before][1]
            host, page = app.js("return window.__heard[%d]" % heard)
            midi.append([host - sent, page - sent, written - sent, drawn - sent])
        floor = app.js(FLOOR % (rounds, json.dumps(values), len(values)), timeout=120)
        with open(out_path, "w") as f:
            json.dump({"midi": midi, "floor": floor, "lost": lost, "xruns": box.xruns,
                       "period": PERIOD}, f)
    finally:
        for thing in (app, box, relay, jack):
            if thing is not None:
                thing.close()
        display.close()


if __name__ == "__main__":
    main()
