"""Relays besides the build's: the page asks the host to reach one, the host asks the person in
its own dialog and remembers the answer in a private file of its data folder, and the policy of
every page loaded afterwards lets the page reach it. lumora: links, opened by a second launch as
a browser or `gio open` would, bring the running app to the join on the relay they name."""

import json
import os
import stat
import unittest

from harness import SITE, TESTHOOK, WindowTest, wait_until

QUESTION = ("Connect to the relay at relay.example.com? Every desk event is sealed before it leaves "
            "this app; the relay only passes them on.")


class Relays(WindowTest):
    def dialogs(self, host):
        return [w for w in host.windows()["toplevels"] if w["type"] == "GtkMessageDialog" and w["visible"]]

    def answer(self, host, key):
        dialog = wait_until(lambda: next(iter(self.dialogs(host)), None), what="the relay dialog")
        self.assertEqual(dialog["text"], QUESTION)
        self.session.run(["xdotool", "windowfocus", "--sync", str(dialog["xid"])])
        self.session.run(["xdotool", "key", key])
        wait_until(lambda: not self.dialogs(host), what="the dialog to close")

    def connect_src(self, host):
        csp = host.js("main", "return (await fetch('index.html')).headers.get('content-security-policy')")
        return next(d for d in csp.split("; ") if d.startswith("connect-src ")).split(" ")[1:]

    def relays_file(self):
        return os.path.join(self.session.data, "lumora", "relays")

    def test_only_the_hosts_dialog_lets_the_page_reach_a_new_relay_and_the_answer_is_remembered(self):
        host = self.session.start()
        before = self.connect_src(host)
        self.assertEqual(before, ["'self'", SITE.rstrip("/")])

        # no dialog for what is no relay origin, nor for the build's relay
        for bad in ["http://relay.example.com", "https://relay.example.com/api/desk", "*",
                    "https://relay.example.com; script-src *", "'unsafe-inline'"]:
            self.start_call(host, "bad", "relay_allow", {"origin": bad})
            self.assertIn("error", self.result(host, "bad"), bad)
        self.start_call(host, "own", "relay_allow", {"origin": SITE.rstrip("/")})
        self.assertEqual(self.result(host, "own"), {"ok": "known"})
        self.assertEqual(self.dialogs(host), [])

        self.start_call(host, "no", "relay_allow", {"origin": "https://relay.example.com"})
        self.answer(host, "Escape")
        self.assertEqual(self.result(host, "no"), {"ok": "refused"})
        self.assertEqual(self.connect_src(host), before)
        self.assertFalse(os.path.exists(self.relays_file()))

        self.start_call(host, "yes", "relay_allow", {"origin": "https://relay.example.com"})
        self.answer(host, "Return")
        self.assertEqual(self.result(host, "yes"), {"ok": "added"})
        self.assertEqual(self.connect_src(host), before + ["https://relay.example.com"])
        self.assertEqual(stat.S_IMODE(os.stat(self.relays_file()).st_mode), 0o600)
        with open(self.relays_file()) as f:
            self.assertEqual(f.read(), "https://relay.example.com\n")
        self.start_call(host, "again", "relay_allow", {"origin": "https://relay.example.com"})
        self.assertEqual(self.result(host, "again"), {"ok": "known"})
        self.assertEqual(self.dialogs(host), [])

        # the next start of the app reads it back
        host.stop()
        host = self.session.start()
        self.assertEqual(self.connect_src(host), before + ["https://relay.example.com"])

    def test_site_links_open_on_the_site_of_the_relay_in_use_and_only_on_an_approved_one(self):
        host = self.session.start()
        for site in ["https://relay.example.com", "https://relay.example.com/desks", "ftp://x", "https://*"]:
            self.start_call(host, "site", "use_site", {"site": site})
            self.assertIn("error", self.result(host, "site"), site)
        self.start_call(host, "yes", "relay_allow", {"origin": "https://relay.example.com"})
        self.answer(host, "Return")
        self.assertEqual(self.result(host, "yes"), {"ok": "added"})
        for site in ["https://relay.example.com/desks", "https://relay.example.com/a b"]:
            self.start_call(host, "site", "use_site", {"site": site})
        self.assertIn("error", self.result(host, "site"), "a prefix that is no site path")
        self.start_call(host, "open", "open_site", {"path": "/lumora"})
        self.assertEqual(self.result(host, "open"), {"ok": None})
        wait_until(lambda: self.session.opened_urls() == ["https://relay.example.com/desks/lumora"],
                   what="the browser to open the relay's page")

    def test_a_lumora_link_brings_the_running_app_to_the_join_on_its_relay(self):
        host = self.session.start()
        invite = host.js("main", """
            const k = await import('./src/desk/kasa.js');
            const head = await k.newHeadKey();
            return k.inviteOf(k.newCode(), head.publicKey);""")
        windows = len(host.windows()["toplevels"])

        # a second launch with the link hands it to the running app and ends
        done = self.session.run([TESTHOOK, f"lumora://join/relay.example.com/desks#{invite}"], timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.answer(host, "Return")
        want = ("lumora://app/index.html#join=" + invite +
                "&relay=https%3A%2F%2Frelay.example.com%2Fdesks%2Fapi%2Fdesk")
        wait_until(lambda: host.windows()["labels"]["main"]["uri"] == want, what="the join page")
        host.wait_event(lambda e: e.get("event") == "loaded" and e.get("uri") == want, 20, "the join page to load")
        wait_until(lambda: host.js("main", "return !document.getElementById('kimlik').hidden"),
                   what="the name form")
        self.assertEqual(host.js("main", "return (await import('./src/desk/live-ui.js')).port.state.relay"),
                         "https://relay.example.com/desks/api/desk")
        self.assertEqual(len(host.windows()["toplevels"]), windows, "no second window")

        # a link that is no join, or one on plain http off this computer, only brings the window
        for bad in [f"lumora://join-local/relay.example.com#{invite}", "lumora://join/relay.example.com"]:
            done = self.session.run([TESTHOOK, bad], timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.dialogs(host), [])
        self.assertEqual(host.windows()["labels"]["main"]["uri"], want)


if __name__ == "__main__":
    unittest.main()
