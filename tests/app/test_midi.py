"""A MIDI controller on the head's risk mixer in the real app: a JACK server of the test's own
on its dummy driver and a virtual controller on it (a JACK client with an output and an input
port). The panel lists the controller by its name, learns a fader from a control change and a
pad from a note, rides a trader's fader with soft takeover, lights the pads on the controller,
keeps the mapping when the controller is unplugged and plugged in again, tells a second
controller of the same name apart, and never hands the page a system-exclusive message. A JACK
server that ends and comes back takes its ports with it and brings them back. Without any MIDI
back end the panel says MIDI is not there."""

import json
import os
import secrets
import time
import unittest

import test_mixer
from jack_midi import Controller, JackServer
from journey import Journey

NO_MIDI = test_mixer.NO_MIDI
NO_CONTROLLER = "No MIDI controller is connected. Plug one in; it appears here."
BOX = "Fader Box"


def cc(percent):
    """A controller value that the panel reads as `percent`."""
    return round(percent / 100 * 127)


# Everything the host hands the page, as the page receives it (kept in order).
TAP = """
    window.__tap = [];
    await window.__lumoraShell.listen('midi-in', (batch) => {
      for (const m of batch) window.__tap.push(m.data);
    });
    return null;
"""

CLICK = "document.querySelector(%s).click(); return null"


class MidiController(Journey):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.jack = JackServer()
        cls.addClassCleanup(cls.jack.close)

    def plug(self):
        box = Controller(self.jack, BOX)
        self.addCleanup(box.close)
        return box

    def head_console(self, env):
        head = self.open_app("head", env=env)
        desk = head.module("src/desk/kasa.js", test_mixer.MAKE_DESK % json.dumps(["Ana", "Ben"]))
        head.open_page("#head=" + desk["channel"])
        head.wait_for("document.querySelectorAll('#kanallar [data-strip]').length === 3",
                      what="two strips and the master")
        return head, desk

    def text(self, head, selector):
        return head.js("return document.querySelector(%s).textContent" % json.dumps(selector))

    def master(self, head):
        return head.js("return Number(document.querySelector('[data-strip=\"master\"] input').value)")

    def test_a_controller_rides_the_mixer(self):
        box = self.plug()
        head, desk = self.head_console(self.jack.env)
        ana = desk["ids"][0]
        head.js(TAP)

        head.js(CLICK % json.dumps("#midi-ac"))
        head.wait_for(f"document.getElementById('midi-ac').textContent === 'Controller: {BOX}'",
                      what="the controller listed by its name")
        self.assertEqual(self.text(head, "#midi-text"),
                         "Map your controls once: this app remembers them for this controller.")

        # Learn: the master from CC 7, Ana's strip from CC 8, the two first pads from notes.
        head.js(CLICK % json.dumps("#midi-learn"))
        for target, message in [('[data-strip="master"]', [0xB0, 7, 100]),
                                (f'[data-strip="{ana}"]', [0xB0, 8, 10]),
                                ('[data-ped="normal"]', [0x90, 37, 100]),
                                ('[data-ped="half"]', [0x90, 36, 100])]:
            head.js(CLICK % json.dumps(target))
            head.wait_for("document.getElementById('midi-text').textContent.startsWith('Now move')")
            box.play(message)
            head.wait_for("document.getElementById('midi-text').textContent.startsWith('Click')",
                          what=f"{target} mapped")
        head.js(CLICK % json.dumps("#midi-finish"))
        stored = head.js("return JSON.parse(localStorage.getItem('lumora.midi'))")
        self.assertEqual(stored, {BOX: {"cc:0:7": "master", "cc:0:8": "trader:1",
                                        "note:0:37": "pad:normal", "note:0:36": "pad:half"}})
        self.assertEqual(self.text(head, '[data-strip="master"] .kanal-midi'), "CC 7")
        self.assertEqual(self.master(head), 100, "mapping moves nothing")
        self.card_shot(head, "mapped")

        # The pads light on the controller: Normal (the master at 100) lit, Half dark.
        self.wait(lambda: [0x90, 37, 127] in box.received() and [0x90, 36, 0] in box.received(),
                  "the pad lights at the controller")

        # Soft takeover on Ana's fader (100 on screen): 40 does nothing, 100 catches it, then
        # 50 moves it.
        fader = f'[data-strip="{ana}"] input'
        box.play([0xB0, 8, cc(40)])
        head.wait_for("window.__tap.some((d) => d[1] === 8 && d[2] === %d)" % cc(40),
                      what="the control at 40 in the page")
        self.assertEqual(head.js("return document.querySelector(%s).value" % json.dumps(fader)),
                         "100", "a control below the screen's level does nothing")
        box.play([0xB0, 8, cc(100)], [0xB0, 8, cc(50)])
        head.wait_for("document.querySelector(%s).value === '50'" % json.dumps(fader),
                      what="Ana's fader caught and moved")

        # The Half risk pad pressed on the controller: the master at 50, the lights follow.
        box.received(clear=True)
        box.play([0x90, 36, 127])
        head.wait_for("document.querySelector('[data-strip=\"master\"] input').value === '50'")
        self.wait(lambda: {(37, 0), (36, 127)} <= {(m[1], m[2]) for m in box.received()
                                                   if m[0] == 0x90},
                  "Half lit and Normal dark at the controller")

        # A system-exclusive message never reaches the page; the control change after it does.
        box.play([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], [0xB0, 9, 1])
        head.wait_for("window.__tap.some((d) => d[0] === 0xB0 && d[1] === 9)")
        self.assertFalse(head.js("return window.__tap.some((d) => d.includes(0xF0) || d.includes(0xF7))"))

        # Unplugged: the panel says so; plugged in again: the same name, the mapping kept.
        box.close()
        head.wait_for("document.getElementById('midi-ac').textContent === "
                      "'Controller: none plugged in'", what="the controller gone")
        self.assertEqual(self.text(head, "#midi-text"), NO_CONTROLLER)
        self.card_shot(head, "unplugged")
        box = self.plug()
        head.wait_for(f"document.getElementById('midi-ac').textContent === 'Controller: {BOX}'",
                      what="the controller back")
        self.assertEqual(self.text(head, '[data-strip="master"] .kanal-midi'), "CC 7")
        self.assertTrue(self.text(head, "#midi-text").startswith("4 controls mapped."))
        # The master control picks up the master where it is (50), then moves it.
        box.play([0xB0, 7, cc(50)], [0xB0, 7, cc(25)])
        head.wait_for("document.querySelector('[data-strip=\"master\"] input').value === '25'",
                      what="the master moved by the replugged controller")
        # Limits still go out only when the head sends them.
        self.assertEqual(self.text(head, "#risk-durum"), "Changes waiting to be sent.")

        # A second controller of the same name is told apart, maps nothing of the first, and
        # gets none of its pad lights.
        second = self.plug()
        head.wait_for(f"document.getElementById('midi-ac').textContent === 'Controller: {BOX} +1'",
                      what="the second controller listed")
        names = head.js("const a = await window.tarvelDesktop.requestMIDIAccess();"
                        " return [[...a.inputs.values()].map((p) => p.name),"
                        " [...a.outputs.values()].map((p) => p.name)]")
        self.assertEqual(names, [[BOX, BOX + " 2"], [BOX, BOX + " 2"]])
        box.received(clear=True)
        box.play([0x90, 37, 127])  # Normal
        self.wait(lambda: {(37, 127), (36, 0)} <= {(m[1], m[2]) for m in box.received()},
                  "Normal lit at the first controller")
        self.assertEqual(second.received(), [])
        self.assertTrue(self.text(head, "#midi-text").startswith("4 controls mapped."))

    def test_the_jack_server_going_and_coming_back(self):
        server = JackServer()
        self.addCleanup(server.close)
        box = Controller(server, BOX)
        self.addCleanup(box.close)
        head, _ = self.head_console(server.env)
        head.js(CLICK % json.dumps("#midi-ac"))
        head.wait_for(f"document.getElementById('midi-ac').textContent === 'Controller: {BOX}'")

        # The server ends under the app: its ports go, the app and the panel carry on.
        box.close()
        server.close()
        head.wait_for("document.getElementById('midi-ac').textContent === "
                      "'Controller: none plugged in'", what="the ports gone with the server")
        self.assertEqual(self.text(head, "#midi-text"), NO_CONTROLLER)

        # A server under the same name again: the app finds it and the controller on it.
        again = JackServer(name=server.name)
        self.addCleanup(again.close)
        box = Controller(again, BOX)
        self.addCleanup(box.close)
        head.wait_for(f"document.getElementById('midi-ac').textContent === 'Controller: {BOX}'",
                      what="the controller on the new server")

    @unittest.skipIf(os.path.exists("/dev/snd/seq"), "this computer has an ALSA sequencer")
    def test_without_jack_or_alsa_midi_is_not_available(self):
        head, _ = self.head_console({"JACK_DEFAULT_SERVER": "lumora-none-" + secrets.token_hex(4)})
        head.js(CLICK % json.dumps("#midi-ac"))
        self.assertEqual(head.wait_for("document.getElementById('midi-text').textContent"), NO_MIDI)
        self.card_shot(head, "no-midi")
        self.assertEqual(head.js("return document.getElementById('midi-ac')"
                                 ".getAttribute('aria-pressed')"), "false")

    def card_shot(self, head, name):
        """With LUMORA_SCREENSHOTS set, a picture of the mixer card as WebKitGTK draws it."""
        if not self.shots:
            return
        head.js("""
            const card = document.getElementById('mikser');
            scrollTo(0, scrollY + card.getBoundingClientRect().top - 70);
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return null""")
        head.screenshot(os.path.join(self.shots, f"{self.id()}.{name}.png"))

    def wait(self, check, what, timeout=20):
        end = time.monotonic() + timeout
        while not check():
            if time.monotonic() > end:
                self.fail(f"timed out waiting for {what}")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
