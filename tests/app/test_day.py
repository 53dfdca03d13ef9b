"""Through a trading day in the real app: a head copy and a trader copy quit and start again and
come back on their desk by themselves; after the restart, with no press on the page, the
trader's next urgent signal rings (the page's audio runs from the load and schedules its
tones) and lights the orb and the tray; the start view lists the desk the trader joined; the
start at log-in is written and removed; a held key sends once; notifications page and answer."""

import json
import os
import time

from journey import Journey, wait_until

from day import HEAD_SENDS, LIVE_UI, SOUND, open_desk, visible


class DeskOverADay(Journey):
    def desk(self, caps=None):
        return open_desk(self, caps)

    def test_both_come_back_and_the_next_signal_rings_without_a_press(self):
        head, trader, person = self.desk()
        head_view = head.js("return location.hash")
        trader_view = trader.js("return location.hash")

        trader.relaunch()
        trader.wait_for(visible("#trader") + " && document.getElementById('trader-masa').textContent === 'London FX'",
                        what="the trader screen back on its desk")
        self.assertEqual(trader.js("return location.hash"), trader_view)
        head.relaunch()
        head.wait_for(visible("#sef") + " && document.getElementById('sef-masa').textContent === 'London FX'",
                      what="the console back on its desk")
        self.assertEqual(head.js("return location.hash"), head_view)

        # Nothing was pressed on the new page: the audio runs from its load. Reading the report
        # creates no audio, so the harness's script cannot be what turned it on.
        sound = trader.wait_for(f"(async () => {{ const r = (await import('{LIVE_UI}')).port.soundReport();"
                                " return r.state === 'running' && r; })()", what="the audio running")
        self.assertEqual((sound["by"], sound["tones"]), ("load", []))
        self.assertTrue(trader.js("return document.getElementById('ses-uyari').hidden"),
                        "no sound hint where the audio runs")

        head.wait_for(f"(async () => (await import('{LIVE_UI}')).port.state.link.state === 'live')()",
                      what="the head's link")
        head.js(HEAD_SENDS % (json.dumps("risk"), json.dumps(person)))
        trader.wait_for("document.getElementById('orb').classList.contains('acik')", what="the lit orb")
        tones = trader.wait_for(f"(async () => {{ const r = (await import('{LIVE_UI}')).port.soundReport();"
                                " return r.tones.length > 0 && r.tones; })()", what="a tone scheduled")
        self.assertEqual((tones[0]["freq"], tones[0]["urgent"]), (880, True))
        self.assertEqual(trader.js(SOUND)["state"], "running")
        wait_until(lambda: trader.tray().get("IconName") == "lumora-dot-ef4444-1", timeout=20,
                   what="the tray lit")

        # The start view lists the desk this copy joined; one click opens it again.
        trader.js("location.hash = ''; return null")
        trader.wait_for(visible("#katildiklarim"), what="the desks joined")
        self.assertEqual(trader.js("return [...document.querySelectorAll('#katilinan-liste li')]"
                                   ".map((li) => li.textContent)"), ["London FX · Paris"])
        self.assertTrue(trader.js("return document.getElementById('masalarim').hidden"),
                        "this copy heads no desk")
        trader.js("document.querySelector('#katilinan-liste a').click(); return null")
        trader.wait_for(visible("#trader") + " && document.getElementById('sinyal-ad').textContent === 'Cut risk now'",
                        what="the trader screen opened from the list")

    def test_start_at_log_in_is_written_and_removed(self):
        trader = self.open_app("trader")
        entry = os.path.join(trader.session.config, "autostart", "com.tarvel.lumora.desktop")
        self.assertEqual(trader.call("autostart_get"), {"ok": False})
        self.assertEqual(trader.call("autostart_set", {"on": True}), {"ok": True})
        with open(entry) as f:
            text = f.read()
        self.assertIn("\nExec=", text)
        exec_line = [l for l in text.splitlines() if l.startswith("Exec=")]
        self.assertEqual(len(exec_line), 1, text)
        self.assertTrue(exec_line[0].endswith(" --hidden"), text)
        self.assertEqual(trader.call("autostart_get"), {"ok": True})
        self.assertEqual(trader.call("autostart_set", {"on": False}), {"ok": False})
        self.assertFalse(os.path.exists(entry))

    def test_a_held_key_sends_once(self):
        head, trader, person = self.desk()
        head.js("window.__repeats = 0; document.addEventListener('keydown', (e) => {"
                " if (e.repeat) window.__repeats += 1; }, true); return null")
        head.key("1")
        head.wait_for("document.getElementById('silahli').textContent === 'Cut risk now: now pick who gets it.'",
                      what="Cut risk now armed")
        for key in ("q", "Return"):
            head.focus()
            head._xdotool("keydown", key)
            time.sleep(1.5)  # the keyboard's own auto-repeat runs meanwhile
            head._xdotool("keyup", key)
        self.assertGreater(head.js("return window.__repeats"), 5, "the display repeated the held keys")
        # A single press of another signal afterwards: head sends leave in order, so once it is on
        # the desk everything the held keys sent is there too.
        head.key("3", "q")
        head.wait_for(f"(async () => (await import('{LIVE_UI}')).port.state.live.desk.items.some((i) => i.signal === 'go'))()",
                      what="the marker send on the desk")
        sends = head.js(f"const m = await import('{LIVE_UI}'); return m.port.state.live.desk.items.map((i) => i.signal)")
        self.assertEqual(sends, ["risk", "risk", "go"], "Q held sent once and Enter held repeated once")

    def test_notifications_page_and_answer(self):
        head, trader, person = self.desk(caps=["body", "actions"])
        item = "(await import('%s')).port.state.live.desk.items.find((i) => i.id === %%s)" % LIVE_UI

        def bubbles(title):
            return [n for n in trader.notifications() if n["summary"].startswith(title)]

        first = head.js(HEAD_SENDS % (json.dumps("call"), json.dumps(person)))
        call = wait_until(lambda: bubbles("Call me"), what="the Call me bubble")[0]
        self.assertEqual((call["summary"], call["hints"]["urgency"], call["timeout"], call["keys"], call["replaces"]),
                         ("Call me", "0x02", 0, ["seen", "done"], 0))
        second = head.js(HEAD_SENDS % (json.dumps("call"), json.dumps(person)))
        head.js(HEAD_SENDS % (json.dumps("go"), json.dumps(person)))
        two = wait_until(lambda: [n for n in bubbles("Call me") if n["summary"] == "Call me (2)"],
                         what="Call me (2)")[0]
        self.assertEqual((two["replaces"], two["id"]), (call["id"], call["id"]), "replaced, never a second bubble")
        go = wait_until(lambda: bubbles("Go on the pending ticket"), what="the Go bubble")[0]
        self.assertEqual((go["hints"]["urgency"], go["timeout"]), ("0x01", -1))
        self.assertNotEqual(go["id"], call["id"])

        # Seen and Done on the screen for the first Call me: one left, the same bubble replaced.
        trader.wait_for("document.getElementById('sinyal-ad').textContent === 'Call me'", what="Call me on top")
        self.press(trader, "Seen", "Done")
        wait_until(lambda: bubbles("Call me")[-1]["summary"] == "Call me", what="Call me (2) back to Call me")
        self.assertEqual({n["id"] for n in bubbles("Call me")}, {call["id"]}, "one bubble for the meaning throughout")
        # Done on the last one closes it.
        self.press(trader, "Seen", "Done")
        wait_until(lambda: call["id"] in trader.closed_notifications(), what="the Call me bubble closed")
        for sent in (first, second):
            head.wait_for(f"(async () => !!({item % json.dumps(sent)}).times.done)()", what=f"{sent} done")
        self.assertNotIn(go["id"], trader.closed_notifications(), "Go is still open")

        # "Seen" picked on the Go bubble marks it seen on the head's desk, as the orb's card does.
        go_item = trader.js(f"return (await import('{LIVE_UI}')).port.state.live.desk.items.find((i) => i.signal === 'go').id")
        trader.session.invoke_action(go["id"], "seen")
        head.wait_for(f"(async () => !!({item % json.dumps(go_item)}).times.seen)()", what="Seen at the head")
        trader.wait_for("document.getElementById('tamam').textContent === 'Done'", what="Done next on the screen")

    def press(self, app, *labels):
        """Presses the answer button once per label, each time it reads that label."""
        for label in labels:
            app.wait_for(f"document.getElementById('tamam').textContent === {json.dumps(label)}",
                         what=f"the button reading {label}")
            app.js("document.getElementById('tamam').click(); return null")
