"""Commands that wait for the user (ask, save_file) and those that leave the app (open_site),
driven as a user would: real dialogs under Xvfb, keys typed with xdotool, files on disk, and a
stand-in default browser that records what it was asked to open."""

import json
import os
import time
import unittest

from harness import SITE, WindowTest, wait_until


class Dialogs(WindowTest):
    def dialog(self, host, kind):
        return wait_until(lambda: next((w for w in host.windows()["toplevels"]
                                        if w["type"] == kind and w["visible"]), None),
                          what=f"a {kind}")

    def press(self, window, key):
        self.session.run(["xdotool", "windowfocus", "--sync", str(window["xid"])])
        self.session.run(["xdotool", "key", key])

    def test_ask_is_a_modal_warning_answered_without_blocking_other_commands(self):
        host = self.session.start()
        text = "Take Ana off the desk?\nShe keeps nothing on this desk."
        self.start_call(host, "__ask", "ask", {"text": text + "x" * 3000})
        dialog = self.dialog(host, "GtkMessageDialog")
        self.assertEqual(dialog["title"], "Lumora")
        self.assertEqual(dialog["text"], (text + "x" * 3000)[:2000])
        # Other commands are answered while the question is open.
        started = time.monotonic()
        self.assertEqual(host.call("main", "tray_state", {"colour": None, "count": 0, "tip": "x"}), {"ok": None})
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(host.js("main", "return window.__ask"), "pending")
        self.press(dialog, "Return")
        self.assertEqual(self.result(host, "__ask"), {"ok": True})

        self.start_call(host, "__ask2", "ask", {"text": "Again?"})
        dialog = self.dialog(host, "GtkMessageDialog")
        self.assertEqual([(b["label"], b["default"]) for b in dialog["buttons"]], [("OK", True), ("Cancel", False)])
        self.press(dialog, "Escape")
        self.assertEqual(self.result(host, "__ask2"), {"ok": False})

        # The page's words on the buttons, shown as written (an underscore is no mnemonic), and
        # Return on the one that changes nothing when the page asks for that
        self.start_call(host, "__ask3", "ask", {"text": "Take Ana_B off the desk?", "ok": "Take Ana_B off\n",
                                                 "cancel": "Keep Ana_B", "cancel_default": True})
        dialog = self.dialog(host, "GtkMessageDialog")
        self.assertEqual([(b["answer"], b["label"], b["default"]) for b in dialog["buttons"]],
                         [("ok", "Take Ana__B off", False), ("cancel", "Keep Ana__B", True)])
        self.press(dialog, "Return")
        self.assertEqual(self.result(host, "__ask3"), {"ok": False})

    def test_save_file_suggests_the_cleaned_name_and_writes_the_bytes(self):
        host = self.session.start()
        for name, suggested in (("../../etc/passwd", "lumora....etcpasswd"), ("d\u00e9sk log.csv", "dsklog.csv")):
            with self.subTest(name=name):
                self.start_call(host, "__save", "save_file", {"name": name, "data": [104, 105, 0, 255]})
                chooser = self.dialog(host, "GtkFileChooserDialog")
                self.assertEqual(chooser["currentName"], suggested)
                self.press(chooser, "Return")
                self.assertEqual(self.result(host, "__save"), {"ok": True})
                path = os.path.join(self.session.home, suggested)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), bytes([104, 105, 0, 255]))
        self.assertFalse(os.path.exists("/etc/lumora....etcpasswd"))

        # A longer list travels packed; every byte value must come through.
        data = list(range(256)) * 20
        self.start_call(host, "__long", "save_file", {"name": "all-bytes.bin", "data": data})
        self.press(self.dialog(host, "GtkFileChooserDialog"), "Return")
        self.assertEqual(self.result(host, "__long"), {"ok": True})
        with open(os.path.join(self.session.home, "all-bytes.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(data))

        self.start_call(host, "__cancel", "save_file", {"name": "kept.csv", "data": [1]})
        self.press(self.dialog(host, "GtkFileChooserDialog"), "Escape")
        self.assertEqual(self.result(host, "__cancel"), {"ok": False})
        self.assertFalse(os.path.exists(os.path.join(self.session.home, "kept.csv")))

    def test_save_through_the_bridge_encodes_text_as_utf8(self):
        host = self.session.start()
        if not host.js("main", "return !!window.tarvelDesktop"):
            self.skipTest("the page has no bridge yet")
        host.js("main", "window.__save = 'pending'; window.tarvelDesktop.save('signal log.csv', 'a,\u00e9\\n')"
                        ".then((v) => { window.__save = { ok: v }; }, (e) => { window.__save = { error: String(e) }; });"
                        " return null")
        chooser = self.dialog(host, "GtkFileChooserDialog")
        self.assertEqual(chooser["currentName"], "signallog.csv")
        self.press(chooser, "Return")
        self.assertEqual(self.result(host, "__save"), {"ok": True})
        with open(os.path.join(self.session.home, "signallog.csv"), "rb") as f:
            self.assertEqual(f.read(), "a,\u00e9\n".encode())

    def test_a_file_over_50_mib_fails_without_a_dialog(self):
        host = self.session.start()
        for data in ("new Uint8Array(52428801)", "new Array(52428801).fill(0)"):
            with self.subTest(data=data):
                got = host.js("main", "try { await window.__lumoraShell.invoke('save_file',"
                                      " { name: 'big.bin', data: %s }); return 'saved'; }"
                                      " catch (e) { return String(e); }" % data, timeout=120)
                self.assertEqual(got, "The file is too large to save.")
                self.assertFalse(any(w["visible"] and "FileChooser" in w["type"]
                                     for w in host.windows()["toplevels"]))


class Site(WindowTest):
    def test_open_site_opens_only_site_pages_in_the_browser(self):
        host = self.session.start()
        self.assertEqual(host.call("main", "open_site", {"path": "/halvik"}), {"ok": None})
        wait_until(lambda: self.session.opened_urls() == [SITE + "/halvik"], what="the browser to open")
        for bad in ("/a/../b", "/x?y=1", "", "/" + "a" * 200, "/a b", "/%2e"):
            with self.subTest(path=bad):
                self.assertEqual(host.call("main", "open_site", {"path": bad}).get("error"), "Not a Tarvel page.")
        self.assertEqual(host.call("main", "open_site", {"path": 5}).get("error"),
                         "The argument path of open_site must be text.")
        time.sleep(0.5)
        self.assertEqual(self.session.opened_urls(), [SITE + "/halvik"])

    def test_links_open_the_site_in_the_browser_and_never_navigate(self):
        host = self.session.start()
        if not host.js("main", "return !!window.tarvelDesktop"):
            self.skipTest("the page has no bridge yet")
        host.js("main", "window.__mark = 1; return null")
        for href in (SITE + "/lumora", "https://example.org/elsewhere", "/halvik", "relative.html"):
            host.js("main", "const a = document.createElement('a'); a.href = %s; a.textContent = 'x';"
                            " document.body.appendChild(a); a.click(); a.remove(); return null" % json.dumps(href))
        wait_until(lambda: len(self.session.opened_urls()) >= 2, what="two links opened")
        time.sleep(0.5)
        self.assertEqual(self.session.opened_urls(), [SITE + "/lumora", SITE + "/halvik"])
        self.assertEqual(host.js("main", "return [location.href, window.__mark]"),
                         ["lumora://app/index.html", 1])


if __name__ == "__main__":
    unittest.main()
