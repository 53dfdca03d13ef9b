"""Notifications never hold up the app: while the notification service sits on its answer, the
host goes on answering commands, the orb window goes on getting events, and the page's call is
answered once the service answers (or goes away). The service's capabilities are asked once and
asked again when another service takes its place."""

import json
import unittest

from harness import WindowTest, wait_until


class HeldNotifications(WindowTest):
    def start_notify(self, host, name, title, body="b"):
        host.js("main", "window[%s] = 'pending'; window.__lumoraShell.invoke('notify', %s).then("
                        "() => { window[%s] = 'ok'; }, (e) => { window[%s] = { error: String(e) }; });"
                        " return null" % (json.dumps(name), json.dumps({"title": title, "body": body}),
                                          json.dumps(name), json.dumps(name)))

    def state(self, host, name):
        return host.js("main", "return window[%s]" % json.dumps(name))

    def result(self, host, name):
        return wait_until(lambda: (r := self.state(host, name)) != "pending" and r, timeout=20,
                          what=f"the answer to {name}")

    def arrived(self, count):
        return wait_until(lambda: len(n := self.session.records_of("notify")) >= count and n,
                          timeout=20, what=f"{count} notifications at the service")

    def show_orb(self, host):
        self.assertEqual(host.call("main", "orb_show", {"show": True}), {"ok": True})
        host.wait_loaded("orb")
        host.js("orb", "window.__seen = []; await window.__lumoraShell.listen('probe',"
                       " (p) => window.__seen.push(p)); return null")

    def test_the_app_goes_on_while_the_service_holds_its_answer(self):
        host = self.session.start()
        self.show_orb(host)
        self.session.hold_notifications()
        self.start_notify(host, "__first", "First")
        self.start_notify(host, "__second", "Second")
        self.assertEqual([n["summary"] for n in self.arrived(2)], ["First", "Second"])

        # Both notifications are out and unanswered; everything else is served meanwhile.
        self.assertEqual(host.call("main", "tray_state", {"colour": "#e5484d", "count": 2, "tip": "Two waiting"}),
                         {"ok": None})
        wait_until(lambda: host.tray()["tooltip"] == "Two waiting", what="the tray's new tip")
        host.js("main", "await window.__lumoraShell.emit('orb', 'probe', 'while held'); return null")
        wait_until(lambda: host.js("orb", "return window.__seen") == ["while held"], what="the orb's event")
        self.assertEqual(host.call("orb", "orb_expand", {"expanded": True}), {"ok": None})
        self.assertEqual((self.state(host, "__first"), self.state(host, "__second")), ("pending", "pending"))

        self.session.release_notifications()
        self.assertEqual(self.result(host, "__first"), "ok")
        self.assertEqual(self.result(host, "__second"), "ok")
        self.assertEqual(len(self.session.records_of("notify")), 2)

    def test_a_service_that_goes_away_unanswered_is_an_error_for_the_page(self):
        host = self.session.start()
        self.session.hold_notifications()
        self.start_notify(host, "__lost", "Lost")
        self.arrived(1)
        self.session.stop_desk_bus()
        got = self.result(host, "__lost")
        self.assertIn("error", got)
        self.assertTrue(got["error"])
        self.assertEqual(host.call("main", "tray_state", {"colour": None, "count": 0, "tip": "after"}), {"ok": None})

    def test_quitting_does_not_wait_for_an_unanswered_notification(self):
        host = self.session.start()
        self.session.hold_notifications()
        self.start_notify(host, "__out", "Out")
        self.arrived(1)
        host.request("quit")
        self.assertEqual(host.proc.wait(15), 0)
        self.assertFalse([line for line in host.log if "CRITICAL" in line], host.log)


class Capabilities(WindowTest):
    def test_asked_once_and_again_when_another_service_takes_over(self):
        host = self.session.start()
        for title in ("one", "two"):
            self.assertEqual(host.call("main", "notify", {"title": title, "body": "a<b & c"}), {"ok": None})
        self.assertEqual(len(self.session.records_of("caps")), 1, "asked once")
        self.assertEqual([n["body"] for n in self.session.records_of("notify")], ["a<b & c"] * 2)

        # A service that reads markup in the body gets it escaped.
        self.session.stop_desk_bus()
        self.session.start_desk_bus(caps=["body", "body-markup"])
        # The host hears of the hand-over on its own time, so a notification may still go out
        # as plain text first; the next ones must be escaped, after one question to the new one.
        def escaped():
            if host.call("main", "notify", {"title": "three", "body": "a<b & c"}) != {"ok": None}:
                return False
            return self.session.records_of("notify")[-1]["body"] == "a&lt;b &amp; c"
        wait_until(escaped, timeout=20, interval=0.2, what="a body escaped for the new service")
        self.assertEqual(len(self.session.records_of("caps")), 2)


if __name__ == "__main__":
    unittest.main()
