"""The road of one signal in the real app: a head copy starts a desk, a trader copy joins it by
the invite link, the head sends "Cut risk now" to the trader; the trader's window, orb window
and tray light up in red and a notification is shown; the trader opens the orb window's card
(seen) and presses its answer button (done), and the head's desk shows both. Then a desk with
short escalation times shows the grown orb and the head's alert, and limits reach the trader.

With LUMORA_SCREENSHOTS set, pictures of the trader's screen idle, lit, grown and with limits and
of the lit orb window are kept there."""

import json
import os

import shutil
import subprocess
import tempfile

from journey import Journey, pixel, wait_until

HEAD_SENDS = """
    const m = await import('lumora://app/src/desk/live-ui.js');
    const live = await import('lumora://app/src/desk/live.js');
    const [id] = live.reserveItemIds(m.port.state.live, 1);
    await m.port.headSend({ t: 'send', signal: %s, items: [{ id, person: %s }] });
    return id;
"""

ITEM = "(await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk.items.find((i) => i.id === %s)"


class RoadOfOneSignal(Journey):
    def shot(self, app, name, window="main"):
        if self.shots:
            app.screenshot(os.path.join(self.shots, f"road.{name}.png"), window)

    def item(self, app, item_id):
        return app.js(f"return {ITEM % json.dumps(item_id)} || null")

    def test_head_sends_trader_sees_answers(self):
        head, trader = self.open_app("head"), self.open_app("trader")

        # The head starts a desk; the console opens on it with its invite.
        head.js("document.getElementById('kur-ad').value = 'London FX';"
                " document.getElementById('kur').requestSubmit(); return null")
        head.wait_for("location.hash.startsWith('#head=') && document.getElementById('davet-baglanti')"
                      " && document.getElementById('davet-baglanti').value", what="the console")
        invite = head.js("return document.getElementById('davet-baglanti').value")
        fragment = invite[invite.index("#join="):]

        # The trader opens the link and gives a name.
        trader.js(f"location.hash = {json.dumps(fragment)}; return null")
        trader.wait_for("document.getElementById('kimlik') && !document.getElementById('kimlik').hidden",
                        what="the name form")
        trader.js("document.getElementById('kimlik-ad').value = 'Ana';"
                  " document.getElementById('kimlik-form').requestSubmit(); return null")
        head.wait_for("(async () => (await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk.people"
                      ".length === 1)()", what="the trader's join on the head's desk")
        person = head.js("return (await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk.people[0].id")
        trader.wait_for("document.getElementById('trader-masa').textContent === 'London FX'",
                        what="the desk's name on the trader screen")
        trader.wait_loaded("orb")
        self.assertEqual(trader.tray()["IconName"], "lumora-ring-symbolic")
        trader.wait_for("document.getElementById('pip').textContent === 'Hide the orb'",
                        what="the orb window shown at start")
        self.shot(trader, "trader-idle")

        # 1 then Q: "Cut risk now" to the first trader.
        sent = head.js(HEAD_SENDS % (json.dumps("risk"), json.dumps(person)))
        trader.wait_for("document.getElementById('orb').classList.contains('acik')", what="the lit orb")
        self.assertEqual(trader.js("return [document.getElementById('sinyal-ad').textContent,"
                                   " document.getElementById('tamam').textContent,"
                                   " document.getElementById('orb').style.getPropertyValue('--c')]"),
                         ["Cut risk now", "Seen", "#ef4444"])
        trader.wait_for("document.getElementById('orb').className.includes('lit')", window="orb",
                        what="the orb window lit")
        self.assertEqual(trader.js("return [document.getElementById('orb').className,"
                                   " document.getElementById('orb').getAttribute('aria-label')]", window="orb"),
                         ["orb lit unseen", "Cut risk now, signal 1"])
        tray = self.wait_tray(trader, "lumora-dot-ef4444-1")
        self.assertEqual((tray["Title"], tray["XAyatanaLabel"]), ("Cut risk now", ""))
        notes = [(n["summary"], n["body"]) for n in trader.notifications()]
        self.assertEqual(notes, [("Cut risk now", "From the head of desk")])
        head.wait_for(f"(async () => !!({ITEM % json.dumps(sent)}).times.delivered)()", what="Delivered at the head")

        png = os.path.join(self.tmp(), "orb.png")
        trader.screenshot(png, window="orb")
        # left of the board number drawn in its middle
        r, g, b = pixel(png, 33, 48)
        self.assertTrue(r > 150 and g < 120 and b < 120, f"the orb window shows red, not {(r, g, b)}")
        self.shot(trader, "trader-lit")
        self.shot(trader, "orb-lit", window="orb")

        # The trader opens the orb window's card: seen. Its answer button: done.
        self.click(trader, "orb", 48, 48)
        trader.wait_for("!document.getElementById('card').hidden", window="orb", what="the card open")
        head.wait_for(f"(async () => !!({ITEM % json.dumps(sent)}).times.seen)()", what="Seen at the head")
        trader.wait_for("document.getElementById('act').textContent === 'Done'", window="orb",
                        what="the card's button reading Done")
        self.click_element(trader, "orb", "act")
        head.wait_for(f"(async () => !!({ITEM % json.dumps(sent)}).times.done)()", what="Done at the head")
        trader.wait_for("document.getElementById('sinyal-ad').textContent === 'All clear'", what="all clear")
        self.wait_tray(trader, "lumora-ring-symbolic")
        trader.wait_for("document.getElementById('card').hidden", window="orb", what="the card collapsed")
        times = self.item(head, sent)["times"]
        self.assertTrue(times["sent"] <= times["delivered"] <= times["seen"] <= times["done"], times)

        # A desk with short escalation times: the signal grows on the trader's screen and the
        # head is told.
        head.js("const m = await import('lumora://app/src/desk/live-ui.js');"
                " await m.port.headSend({ t: 'board', name: 'London FX', board: m.port.state.live.desk.board,"
                " escalation: { growMs: 500, notifyMs: 1000 } }); return null")
        head.wait_for("(async () => (await import('lumora://app/src/desk/live-ui.js')).port.state.live.desk"
                      ".escalation.notifyMs === 1000)()", what="the new escalation times")
        call = head.js(HEAD_SENDS % (json.dumps("call"), json.dumps(person)))
        go = head.js(HEAD_SENDS % (json.dumps("go"), json.dumps(person)))
        trader.wait_for("document.getElementById('orb').classList.contains('l2')", what="the grown orb")
        tray = self.wait_tray(trader, "lumora-dot-ffa630-2")
        self.assertEqual(tray["XAyatanaLabel"], "2", "two open signals")
        self.shot(trader, "trader-grown")
        told = wait_until(lambda: [n["body"] for n in head.notifications()
                                   if n["summary"] == "Ana has not answered" and n["body"].startswith("Call me")],
                          timeout=20, what="the head's escalation alert")
        self.assertEqual(told, ["Call me, sent 1 s ago."])
        self.assertEqual([n["summary"] for n in trader.notifications()][-2:], ["Call me", "Go on the pending ticket"])

        # On an 860x600 window the grown signal's box and its button are in view.
        trader.session.run(["xdotool", "windowsize", str(trader.xid()), "860", "600"])
        trader.wait_for("innerWidth === 860 && innerHeight === 600", what="the trader's window at 860x600")
        fit = trader.js("window.scrollTo(0, 0); const b = (id) => document.getElementById(id).getBoundingClientRect().bottom;"
                        " return [b('sinyal') <= innerHeight, b('tamam') <= innerHeight, scrollY]")
        self.assertEqual(fit, [True, True, 0])
        self.shot(trader, "trader-860")

        # Four answers to both, Seen and Done for each, the top one first: Enter and Space with
        # nothing focused, then two clicks on the button.
        trader.js("document.activeElement?.blur(); return null")
        for press, title, button in (("Return", "Call me", "Done"), ("space", "Go on the pending ticket", "Seen"),
                                     (None, "Go on the pending ticket", "Done"), (None, "All clear", None)):
            if press:
                trader.key(press)
            else:
                self.click_element(trader, "main", "tamam")
            if (title, button) == ("Go on the pending ticket", "Seen"):
                self.tray_holds_digit(trader)
            trader.wait_for(f"document.getElementById('sinyal-ad').textContent === {json.dumps(title)} &&"
                            f" (document.getElementById('sinyal-eylem').hidden ||"
                            f" document.getElementById('tamam').textContent === {json.dumps(button)})",
                            what=f"{title} / {button}")
        trader.wait_for("document.getElementById('sinyal-ad').textContent === 'All clear'", what="all answered")
        for item_id in (call, go):
            head.wait_for(f"(async () => !!({ITEM % json.dumps(item_id)}).times.done)()", what=f"{item_id} done")

        # Limits reach the trader as an item and in the limits box.
        head.js("const m = await import('lumora://app/src/desk/live-ui.js');"
                " const live = await import('lumora://app/src/desk/live.js');"
                " const [id] = live.reserveItemIds(m.port.state.live, 1);"
                " await m.port.headSend({ t: 'policy', policy: { base: { maxLot: 2, cooldownMin: 15 }, risk: {},"
                f" master: 100 }}, items: [{{ id, person: {json.dumps(person)}, note: 'Max lot — → 2 lots' }}] }});"
                " return null")
        trader.wait_for("document.getElementById('sinyal-ad').textContent === 'New limits'", what="the limits item")
        self.assertEqual(trader.js("return [...document.querySelectorAll('#sinirlarim-liste li')].map((l) => l.textContent)"),
                         ["Max lot: 2 lots", "Pause after a loss: 15 min"])
        self.wait_tray(trader, "lumora-dot-94a3b8")
        self.shot(trader, "trader-limits")

    # --- helpers ----------------------------------------------------------------------------

    def tray_holds_digit(self, trader):
        """The tray lit by signal 3 ("Go on the pending ticket", green) shows its number in the
        dot: besides the green, a shape of dark ink inside it, not a flat dot."""
        tray = self.wait_tray(trader, "lumora-dot-4ade80-3")
        raw = subprocess.run(["convert", f"{tray['IconThemePath']}/{tray['IconName']}.png", "-depth", "8", "rgba:-"],
                             capture_output=True, check=True).stdout
        self.assertEqual(len(raw), 32 * 32 * 4)
        px = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
        ink = [i for i, p in enumerate(px) if p[3] > 0 and p[:3] != (0x4a, 0xde, 0x80)]
        self.assertGreater(len(ink), 40, "a digit's worth of ink")
        self.assertTrue(all(px[i][:3] == (0x10, 0x0e, 0x0c) for i in ink), "dark ink on the green dot")
        rows = sorted({i // 32 for i in ink})
        cols = sorted({i % 32 for i in ink})
        # a glyph in the middle of the dot, taller than it is wide
        self.assertTrue(rows[0] >= 4 and rows[-1] <= 27 and cols[0] >= 6 and cols[-1] <= 25, (rows, cols))
        self.assertGreater(rows[-1] - rows[0], cols[-1] - cols[0])
        if self.shots:
            shutil.copy(f"{tray['IconThemePath']}/{tray['IconName']}.png", os.path.join(self.shots, "road.tray-3.png"))

    def tmp(self):
        d = tempfile.mkdtemp(prefix="lumora-road-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def wait_tray(self, app, icon):
        return wait_until(lambda: (t := app.tray()).get("IconName") == icon and t, timeout=20,
                          what=f"the tray showing {icon}")

    def click(self, app, window, x, y):
        """A real pointer click at (x, y) inside one of the app's windows."""
        app.focus(window)
        xid = str(app.xid(window))
        app._xdotool("mousemove", "--window", xid, str(x), str(y))
        app._xdotool("click", "1")

    def click_element(self, app, window, element_id):
        """A real click on the middle of a page element."""
        box = app.js("const r = document.getElementById(%s).getBoundingClientRect();"
                     " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
                     % json.dumps(element_id), window)
        self.click(app, window, box[0], box[1])
