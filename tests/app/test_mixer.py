"""The "Desk risk" card in the real app: a head console on a desk of twelve traders, the MIDI
panel saying there is no MIDI facility in WebKitGTK, vertical faders, and a changed and a
stopped strip as WebKitGTK draws them."""

import json
import os
import tempfile

from journey import Journey, pixel

NO_MIDI = ("MIDI controllers are not available in this app yet. The faders on screen do the"
           " same job.")
NAMES = ["Ana", "Ben", "Cem", "Dia", "Eli", "Fay", "Gus", "Hal", "Ida", "Jon", "Kai", "Lea"]

# A head entry stored in this copy and twelve traders' joins, each sealed and signed with the
# trader's own key by the page's key module and posted to the relay, as their apps would.
MAKE_DESK = """
    const names = %s;
    const code = m.newCode();
    const keys = await m.deskKeys(code);
    const head = await m.newHeadKey();
    const heads = JSON.parse(localStorage.getItem('lumora.heads') || '{}');
    heads[keys.channel] = { code, publicKey: head.publicKey, privateJwk: head.privateJwk,
                            name: 'Rates', created: Date.now() };
    localStorage.setItem('lumora.heads', JSON.stringify(heads));
    const ids = [];
    for (const [i, name] of names.entries()) {
      const id = (i + 1).toString(16).padStart(16, '0');
      const k = await m.newMemberKeys();
      const ev = { t: 'join', id, name, location: ['London', 'Paris', 'Zurich'][i %% 3],
                   x: k.box.publicKey };
      const envelope = await m.sealEvent(keys, ev, null, k.sign);
      const res = await fetch(TARVEL_RELAY + '?d=' + keys.channel, {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(envelope), cache: 'no-store' });
      if (!res.ok) throw new Error('join refused: ' + res.status);
      ids.push(id);
    }
    return { channel: keys.channel, ids };
"""

# Sets a fader or a base input as a drag or typing would: the value, then its input event.
SET = """
    const el = document.querySelector(%s);
    el.value = %s;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return el.value;
"""


class DeskRiskCard(Journey):
    def test_the_card_with_twelve_traders_and_no_midi_facility(self):
        # A JACK server name nobody runs: this test is of a computer without MIDI.
        head = self.open_app("head", env={"JACK_DEFAULT_SERVER": "lumora-none-" + os.urandom(4).hex()})
        desk = head.module("src/desk/kasa.js", MAKE_DESK % json.dumps(NAMES))
        head.open_page("#head=" + desk["channel"])
        head.wait_for("document.querySelectorAll('#kanallar [data-strip]').length === 13",
                      what="twelve strips and the master")

        # WebKitGTK offers no MIDI facility, nor does the host without the ALSA sequencer and
        # JACK: the panel says so and nothing else happens.
        self.assertFalse(head.js("return typeof navigator.requestMIDIAccess === 'function'"))
        if not os.path.exists("/dev/snd/seq"):
            head.js("document.getElementById('midi-ac').click(); return null")
            self.assertEqual(head.wait_for("document.getElementById('midi-text').textContent"),
                             NO_MIDI)
            self.assertEqual(head.js("return document.getElementById('midi-ac')"
                                     ".getAttribute('aria-pressed')"), "false")

        ids = desk["ids"]
        head.js(SET % (json.dumps('#taban [data-alan="maxLot"]'), json.dumps("2")))
        head.js(SET % (json.dumps('#taban [data-alan="dailyLossPct"]'), json.dumps("3")))
        # The base goes to the desk first, so that moving two faders then changes two strips.
        head.js("document.getElementById('risk-gonder').click(); return null")
        head.wait_for("document.getElementById('risk-durum').textContent.startsWith('Limits sent at')",
                      what="the base limits back from the relay")
        head.js(SET % (json.dumps(f'[data-strip="{ids[2]}"] input'), json.dumps("50")))
        head.js(SET % (json.dumps(f'[data-strip="{ids[4]}"] input'), json.dumps("0")))
        strips = head.js("""
            return [...document.querySelectorAll('#kanallar [data-strip]')].map((s) => ({
              name: s.querySelector('.kanal-ad').textContent,
              lot: s.querySelector('.kanal-lot').textContent,
              cls: s.className }));""")
        self.assertEqual([s["name"] for s in strips], NAMES + ["Master"])
        self.assertEqual(strips[2]["lot"], "1 lots, 1.5% a day")
        self.assertEqual(strips[2]["cls"], "kanal degisti")
        self.assertEqual(strips[4]["lot"], "No new trades")
        self.assertEqual(strips[4]["cls"], "kanal degisti durdu")
        self.assertEqual(strips[3]["cls"], "kanal")
        self.assertEqual(head.js("return document.getElementById('risk-durum').textContent"),
                         "2 traders will get new limits.")

        # As WebKitGTK draws it: the stopped strip's border red, the changed one's amber, and
        # the faders upright, filled from the bottom: Ana's (100) lit high up, Eli's (0) not.
        box = head.js("""
            const card = document.getElementById('mikser');
            scrollTo(0, scrollY + card.getBoundingClientRect().top - 70);
            const strip = (id) => document.querySelector(`[data-strip="${id}"]`);
            const edge = (id) => { const r = strip(id).getBoundingClientRect();
                                   return [r.left, r.top + r.height / 2]; };
            const high = (id) => { const r = strip(id).querySelector('.fader-kutu')
                                     .getBoundingClientRect();
                                   return [r.left + r.width / 2, r.top + r.height * 0.3]; };
            return { changed: edge(%s), stopped: edge(%s), full: high(%s), empty: high(%s),
                     scale: window.devicePixelRatio };"""
                      % tuple(json.dumps(ids[i]) for i in (2, 4, 0, 4)))
        # a frame drawn since the scroll, so the picture is of the card and not of the page above it
        head.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null")
        folder = self.shots or tempfile.mkdtemp(prefix="lumora-mixer-shot-")
        png = head.screenshot(os.path.join(folder, "desk-risk-card.png"))

        def at(point):
            return pixel(png, round(point[0] * box["scale"]), round(point[1] * box["scale"]))

        red, amber, full, empty = (at(box[k]) for k in ("stopped", "changed", "full", "empty"))
        self.assertTrue(red[0] > 180 and red[1] < 110 and red[2] < 110, f"stopped border {red}")
        self.assertTrue(amber[0] > 200 and 120 < amber[1] < 200 and amber[2] < 90,
                        f"changed border {amber}")
        self.assertTrue(full[0] > 200 and 120 < full[1] < 200 and full[2] < 90,
                        f"a full fader's track {full}")
        self.assertTrue(max(empty) < 120, f"an empty fader's track {empty}")
