"""The orb window: attributes, corner placement at both sizes, closing, events between the two
pages, and what the orb page may call."""

import json
import os
import shutil
import subprocess
import time
import unittest

from harness import SCREEN, WindowTest, wait_until

REFUSED = "The command {} is not allowed in this window."


class Orb(WindowTest):
    def show_orb(self, host):
        self.assertEqual(host.call("main", "orb_show", {"show": True}), {"ok": True})
        host.wait_loaded("orb")
        xid = host.xid("orb")
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable", what="the orb shown")
        return xid

    def geometry(self, xid, size):
        return wait_until(
            lambda: (g := self.session.xwininfo(xid))["width"] == size[0] and g["height"] == size[1] and g,
            what=f"the orb at {size}")

    def test_appears_in_the_corner_with_its_attributes(self):
        host = self.session.start()
        self.assertNotIn("orb", host.windows()["labels"], "not made at start-up")
        xid = self.show_orb(host)
        g = self.geometry(xid, (96, 96))
        self.assertEqual((g["x"], g["y"]), (SCREEN[0] - 96 - 18, 48))  # (1326, 48)
        props = self.session.xprop(xid)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Lumora orb"', props)
        for state in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                      "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(state, props)
        # Motif hints: functions move+close only, no decorations.
        self.assertRegex(props, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x3, 0x24, 0x0")
        page = host.js("orb", "return { url: location.href, title: document.title }")
        self.assertEqual(page, {"url": "lumora://app/orb.html", "title": "Lumora orb"})

    def test_expands_to_340_by_200_anchored_at_the_corner_and_collapses_back(self):
        host = self.session.start()
        xid = self.show_orb(host)
        self.assertEqual(host.call("orb", "orb_expand", {"expanded": True}), {"ok": None})
        g = self.geometry(xid, (340, 200))
        self.assertEqual((g["x"], g["y"]), (SCREEN[0] - 340 - 18, 48))  # (1082, 48)
        self.assertEqual(host.call("orb", "orb_expand", {"expanded": False}), {"ok": None})
        g = self.geometry(xid, (96, 96))
        self.assertEqual((g["x"], g["y"]), (1326, 48))
        # Showing again always comes back collapsed.
        host.call("orb", "orb_expand", {"expanded": True})
        self.geometry(xid, (340, 200))
        host.call("main", "orb_show", {"show": True})
        self.geometry(xid, (96, 96))

    def test_orb_page_may_call_only_its_own_commands(self):
        host = self.session.start()
        self.show_orb(host)
        for cmd, args in (("save_file", {"name": "x.csv", "data": [1]}),
                          ("notify", {"title": "t", "body": "b"}),
                          ("tray_state", {"colour": None, "count": 0, "tip": "x"}),
                          ("orb_show", {"show": False}), ("open_site", {"path": "/halvik"})):
            got = host.call("orb", cmd, args)
            self.assertEqual(got.get("error"), REFUSED.format(cmd), cmd)
            self.assertEqual(got.get("message"), REFUSED.format(cmd))
        self.assertEqual(host.call("main", "orb_expand", {"expanded": True}).get("error"),
                         REFUSED.format("orb_expand"))
        self.assertEqual(self.session.records_of("notify"), [], "nothing reached the notifier")
        self.assertEqual(host.call("orb", "show_main"), {"ok": None})

    def test_hide_and_close_request_hide_and_main_hears_orb_closed(self):
        host = self.session.start()
        xid = self.show_orb(host)
        host.js("main", "window.__closed = 0; await window.__lumoraShell.listen('orb-closed',"
                        " (p) => { window.__closed++; window.__payload = p; }); return null")
        self.assertEqual(host.call("main", "orb_show", {"show": False}), {"ok": False})
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped", what="orb hidden")
        self.assertEqual(host.js("main", "return window.__closed"), 0, "hiding is not closing")
        host.call("main", "orb_show", {"show": True})
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable", what="orb shown")
        self.session.close_request(xid)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped", what="orb hidden")
        wait_until(lambda: host.js("main", "return window.__closed") == 1, what="orb-closed")
        self.assertIsNone(host.js("main", "return window.__payload"))
        self.assertTrue(host.alive())
        self.assertEqual(host.xid("orb"), xid, "the same window, never destroyed")

    def test_events_pass_between_the_pages(self):
        host = self.session.start()
        self.show_orb(host)
        host.js("orb", """
            window.__seen = [];
            await window.__lumoraShell.listen('probe', (p) => window.__seen.push(['a', p]));
            window.__stop = await window.__lumoraShell.listen('probe', (p) => window.__seen.push(['b', p]));
            return null""")
        payload = {"has": True, "label": "Cut risk now", "next": ["Call me"], "n": 1.5, "u": "\u2028é"}
        host.js("main", "await window.__lumoraShell.emit('orb', 'probe', %s); return null" % json.dumps(payload))
        wait_until(lambda: len(host.js("orb", "return window.__seen")) == 2, what="two deliveries")
        self.assertEqual(host.js("orb", "return window.__seen"), [["a", payload], ["b", payload]])
        host.js("orb", "window.__stop(); window.__seen = []; return null")
        host.js("main", "await window.__lumoraShell.emit('orb', 'probe', 'again'); return null")
        wait_until(lambda: host.js("orb", "return window.__seen") == [["a", "again"]], what="one listener left")
        # The orb answers the main page the same way.
        host.js("main", "window.__acts = []; await window.__lumoraShell.listen('orb-action', (p) => window.__acts.push(p)); return null")
        host.js("orb", "await window.__lumoraShell.emit('main', 'orb-action', 'seen'); return null")
        wait_until(lambda: host.js("main", "return window.__acts") == ["seen"], what="orb-action")
        failed = host.js("main", "try { await window.__lumoraShell.emit('nowhere', 'x', 1); return 'sent'; }"
                                 " catch (e) { return String(e); }")
        self.assertEqual(failed, "No window labelled nowhere.")

    def test_orb_page_draws_the_state_and_opens_the_main_window(self):
        host = self.session.start()
        self.show_orb(host)
        state = {"has": True, "colour": "#ef4444", "label": "Cut risk now", "sub": "Sent 12 s ago",
                 "count": 3, "unseen": True, "level": 2, "button": "Seen", "next": ["Call me"]}
        emit = "await window.__lumoraShell.emit('orb', 'orb-state', %s); " % json.dumps(state)
        # Sent again until drawn, as the page clock does: the orb page may still be setting up
        # its listener when it has loaded.
        drawn = wait_until(lambda: (d := host.js("main", emit + "return null") or host.js("orb", "const o = document.getElementById('orb');"
                                                     " return { name: o.getAttribute('aria-label'),"
                                                     " badge: document.getElementById('badge').textContent,"
                                                     " cls: o.className }"))["name"] == "Cut risk now" and d,
                           what="the orb to draw the state")
        self.assertEqual(drawn["badge"], "3")
        self.assertEqual(set(drawn["cls"].split()), {"orb", "lit", "unseen", "l2"})
        # "Open Lumora" in the card brings a hidden main window back.
        main = host.xid("main")
        self.session.close_request(main)
        wait_until(lambda: self.session.xwininfo(main)["map"] == "IsUnMapped", what="main hidden")
        host.js("orb", "document.getElementById('console').click(); return null")
        wait_until(lambda: self.session.xwininfo(main)["map"] == "IsViewable", what="main shown again")

    @unittest.skipUnless(shutil.which("xcompmgr"), "needs the xcompmgr compositing manager")
    def test_transparent_under_a_compositor(self):
        compositor = subprocess.Popen(["xcompmgr"], env=self.session.env, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (compositor.terminate(), compositor.wait(5)))
        time.sleep(0.5)
        host = self.session.start()
        xid = self.show_orb(host)
        self.assertEqual(self.session.xwininfo(xid)["depth"], 32, "an ARGB window")
        time.sleep(0.5)
        shot = os.path.join(self.session.root, "screen.png")
        self.session.screenshot(shot)

        def pixel(x, y):
            return subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"],
                                  capture_output=True, text=True, check=True).stdout

        # The orb's corner shows what lies behind the window, as just outside it does.
        self.assertEqual(pixel(1326 + 3, 48 + 3), pixel(1326 - 3, 48 + 3))
        self.assertNotEqual(pixel(1326 + 48, 48 + 48), pixel(1326 - 3, 48 + 3), "the orb itself is drawn")

if __name__ == "__main__":
    unittest.main()
