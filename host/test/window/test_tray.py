"""The tray icon as an indicator host sees it over D-Bus (StatusNotifierItem and its menu), the
PNG images it is given, and its menu entries."""

import re
import subprocess
import unittest

from harness import WindowTest, wait_until

ITEM = "/org/ayatana/NotificationItem/desk"


class Tray(WindowTest):
    def item(self):
        items = wait_until(lambda: self.session.records_of("item"), what="the tray item to register")
        return items[-1]["sender"], items[-1]["path"]

    def gdbus(self, dest, path, method, *args):
        done = self.session.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                                 "--method", method, "--", *args])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def properties(self):
        sender, path = self.item()
        self.assertEqual(path, ITEM)
        out = self.gdbus(sender, path, "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem")
        return dict(re.findall(r"'(\w+)': <(?:objectpath |uint32 )?'?([^'>]*)'?>", out))

    def menu(self):
        sender, _ = self.item()
        out = self.gdbus(sender, self.properties()["Menu"], "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        entries = []
        for m in re.finditer(r"<\((\d+), \{([^}]*)\}", out):
            props = m.group(2)
            label = re.search(r"'label': <'([^']*)'>", props)
            kind = re.search(r"'type': <'([^']*)'>", props)
            entries.append((int(m.group(1)), label.group(1) if label else None,
                            kind.group(1) if kind else "standard"))
        return entries

    def click(self, text):
        sender, _ = self.item()
        ids = [i for i, label, _ in self.menu() if label == text]
        self.assertEqual(len(ids), 1, text)
        self.gdbus(sender, self.properties()["Menu"], "com.canonical.dbusmenu.Event",
                   str(ids[0]), "clicked", "<int32 0>", "0")

    def pixels(self, png):
        raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
        self.assertEqual(len(raw), 32 * 32 * 4, "a 32 by 32 RGBA image")
        return lambda col, row: tuple(raw[(row * 32 + col) * 4:(row * 32 + col) * 4 + 4])

    def test_start_up_look_and_menu(self):
        host = self.session.start()
        look = host.tray()
        self.assertEqual((look["colour"], look["template"], look["tooltip"], look["title"]),
                         (None, True, "Lumora", None))
        props = self.properties()
        self.assertEqual(props["Id"], "desk")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["IconName"], "lumora-ring-symbolic")
        self.assertEqual(props["Title"], "Lumora")
        self.assertEqual(props["XAyatanaLabel"], "")
        # the panel draws the idle ring from the theme path in its own ink
        with open(f'{props["IconThemePath"]}/lumora-ring-symbolic.svg') as f:
            self.assertIn('class="ColorScheme-Text"', f.read())
        px = self.pixels(f'{props["IconThemePath"]}/lumora-ring.png')
        for c, r in ((15, 15), (16, 15), (15, 16), (16, 16), (26, 15), (15, 5)):
            self.assertEqual(px(c, r), (0, 0, 0, 255), (c, r))
        self.assertEqual(px(22, 15)[3], 0)
        self.assertEqual(px(0, 0)[3], 0)
        self.assertEqual([(label, kind) for _, label, kind in self.menu()],
                         [("Show Lumora", "standard"), ("Show the orb", "standard"),
                          (None, "separator"), ("Quit Lumora", "standard")])

    def test_tray_state_sets_image_tooltip_and_count(self):
        host = self.session.start()
        cases = [
            (("#ef4444", 1, "Cut risk now"), ("lumora-dot-ef4444", False, "Cut risk now", "")),
            (("#EF4444", 3, "Cut risk now"), ("lumora-dot-ef4444", False, "Cut risk now", "3")),
            (("#ef444", 2, "Call me"), ("lumora-ring-symbolic", True, "Call me", "2")),
            ((None, 0, "No open signals"), ("lumora-ring-symbolic", True, "No open signals", "")),
            (("#22c55e", 1, "x" * 150), ("lumora-dot-22c55e", False, "x" * 100, "")),
            (("#22c55e", 1, "\n\t\u0085"), ("lumora-dot-22c55e", False, "Lumora", "")),
        ]
        for (colour, count, tip), (icon, template, tooltip, label) in cases:
            with self.subTest(colour=colour, count=count, tip=tip[:20]):
                self.assertEqual(host.call("main", "tray_state", {"colour": colour, "count": count, "tip": tip}),
                                 {"ok": None})
                look = host.tray()
                self.assertEqual((look["template"], look["tooltip"], look["title"] or ""), (template, tooltip, label))
                props = wait_until(lambda: (p := self.properties())["IconName"] == icon and p,
                                   what=f"icon {icon}")
                self.assertEqual(props["Title"], tooltip)
                self.assertEqual(props["IconAccessibleDesc"], tooltip)
                self.assertEqual(props["XAyatanaLabel"], label)
        px = self.pixels(host.tray()["icon"])
        self.assertEqual(px(15, 15), (0x22, 0xc5, 0x5e, 255))
        self.assertEqual(px(22, 15), (0x22, 0xc5, 0x5e, 255), "a dot has no gap")
        self.assertEqual(px(0, 0)[3], 0)

    def test_menu_shows_the_app_and_the_orb_and_quits(self):
        host = self.session.start()
        main = host.xid("main")
        self.session.close_request(main)
        wait_until(lambda: self.session.xwininfo(main)["map"] == "IsUnMapped", what="main hidden")
        self.click("Show Lumora")
        wait_until(lambda: self.session.xwininfo(main)["map"] == "IsViewable", what="main shown")
        self.click("Show the orb")
        host.wait_loaded("orb")
        orb = host.xid("orb")
        g = wait_until(lambda: (i := self.session.xwininfo(orb))["map"] == "IsViewable" and i, what="orb shown")
        self.assertEqual((g["x"], g["y"], g["width"]), (1326, 48, 96))
        self.click("Quit Lumora")
        self.assertEqual(host.proc.wait(15), 0)


class Notifications(WindowTest):
    def test_title_and_body_are_cleaned_and_cut(self):
        host = self.session.start()
        title = "Cut\nrisk " + "t" * 200
        body = "line\u0001\u009f " + "b" * 400
        self.assertEqual(host.call("main", "notify", {"title": title, "body": body}), {"ok": None})
        sent = wait_until(lambda: self.session.records_of("notify"), what="a notification")
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["summary"], ("Cutrisk " + "t" * 200)[:120])
        self.assertEqual(sent[0]["body"], ("line " + "b" * 400)[:300])
        self.assertEqual(sent[0]["app"], "Lumora")
        self.assertEqual(sent[0]["actions"], 0)
        self.assertEqual(sent[0]["hints"].get("suppress-sound"), "true")

    def test_the_bridge_notifies_through_the_host(self):
        host = self.session.start()
        ok = host.js("main", "if (!window.tarvelDesktop) return 'no bridge';"
                             " await window.tarvelDesktop.notify('Call me', undefined); return 'sent'")
        if ok == "no bridge":
            self.skipTest("the page has no bridge yet")
        sent = wait_until(lambda: self.session.records_of("notify"), what="a notification")
        self.assertEqual((sent[0]["summary"], sent[0]["body"]), ("Call me", ""))

    def test_a_missing_notification_service_is_an_error_text(self):
        host = self.session.start()
        self.session.desk_bus.terminate()
        self.session.desk_bus.wait(5)
        got = host.call("main", "notify", {"title": "t", "body": "b"})
        self.assertIn("error", got)
        self.assertIn("org.freedesktop.Notifications", got["error"])
        # The next one asks the bus again and fails the same way; other commands go on.
        self.assertEqual(host.call("main", "notify", {"title": "t", "body": "b"}), got)
        self.assertEqual(host.call("main", "tray_state", {"colour": None, "count": 0, "tip": "x"}), {"ok": None})


if __name__ == "__main__":
    unittest.main()
