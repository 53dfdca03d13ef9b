"""Two copies of the app on one relay: each shows the desk page, reaches the test's relay from
inside WebKitGTK (policy, CORS and the relay setting), seals, signs and opens with the page's
own key module, and stays apart from the other copy; real keys and the shared clipboard reach
the pages."""

import json
import os
import subprocess
import tempfile
import unittest

from journey import TESTHOOK, Journey, Session, new_channel, pixel, wait_until

# Head side: a desk code, a head key, one signed `send` event sealed and posted to the relay
# by the page's own fetch. Answers what a trader needs to open it, as an invite would carry it.
HEAD_POSTS = """
    const code = %s;
    const desk = await m.deskKeys(code);
    const head = await m.newHeadKey();
    const event = { t: 'send', signal: 'risk', items: [{ id: 's1', person: '0123456789abcdef' }] };
    const envelope = await m.sealEvent(desk, event, head.privateJwk);
    const res = await fetch(TARVEL_RELAY + '?d=' + desk.channel, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(envelope), cache: 'no-store',
    });
    return { status: res.status, answer: await res.json(), channel: desk.channel,
             headKey: head.publicKey };
"""

# Trader side: read the channel from the relay and open every record with the desk code and
# the head's public key.
TRADER_READS = """
    const desk = await m.deskKeys(%s);
    const res = await fetch(TARVEL_RELAY + '?d=' + desk.channel + '&after=0', { cache: 'no-store' });
    const answer = await res.json();
    const opened = [];
    for (const rec of answer.records) opened.push(await m.openRecord(desk, %s, rec));
    return { status: res.status, cors: res.type, last: answer.last, channel: desk.channel, opened };
"""


class TwoCopies(Journey):
    def test_both_show_the_page_and_a_sealed_event_crosses_the_relay(self):
        head, trader = self.open_app("head"), self.open_app("trader")
        for app in (head, trader):
            page = app.js("return { url: location.href, relay: globalThis.TARVEL_RELAY,"
                          " bridge: window.tarvelDesktop ? window.tarvelDesktop.relay : null,"
                          " secure: window.isSecureContext }")
            self.assertEqual(page, {"url": "lumora://app/index.html", "relay": self.relay.url,
                                    "bridge": self.relay.url, "secure": True}, app.name)

        code = head.module("src/desk/kasa.js", "return m.newCode()")
        posted = head.module("src/desk/kasa.js", HEAD_POSTS % json.dumps(code))
        self.assertEqual((posted["status"], posted["answer"]), (200, {"q": 1}))

        # The relay holds it as the head's page sent it.
        stored = self.relay.records(posted["channel"])
        self.assertEqual((stored["last"], [r["q"] for r in stored["records"]]), (1, [1]))
        self.assertEqual(set(stored["records"][0]["e"]), {"v", "n", "c"}, "sealed, not plain")

        got = trader.module("src/desk/kasa.js",
                            TRADER_READS % (json.dumps(code), json.dumps(posted["headKey"])))
        self.assertEqual((got["status"], got["cors"], got["last"], got["channel"]),
                         (200, "cors", 1, posted["channel"]))
        [opened] = got["opened"]
        self.assertEqual(opened["ev"]["t"], "send")
        self.assertEqual(opened["ev"]["items"], [{"id": "s1", "person": "0123456789abcdef"}])
        self.assertTrue(opened["head"], "the head's signature checks out in the trader's copy")
        self.assertEqual(opened["ts"], stored["records"][0]["ts"])

        # Under another head key the same record opens but is not the head's.
        other = trader.module("src/desk/kasa.js", "return (await m.newHeadKey()).publicKey")
        forged = trader.module("src/desk/kasa.js",
                               TRADER_READS % (json.dumps(code), json.dumps(other)))
        self.assertFalse(forged["opened"][0]["head"])

    def test_a_page_loaded_again_at_a_fragment_still_talks_to_the_test_relay(self):
        app = self.open_app("head")
        before = app.events()
        app.open_page("#journey")
        self.assertTrue([e for e in app.host.events[before:] if e.get("event") == "loaded"])
        self.assertEqual(app.js("return [location.pathname, globalThis.TARVEL_RELAY]"),
                         ["/index.html", self.relay.url])

    def test_signatures_in_the_page(self):
        app = self.open_app("head")
        got = app.module("src/desk/kasa.js", """
            const key = await m.newHeadKey();
            const sig = await m.signText(key.privateJwk, 'Cut risk now');
            const other = await m.newHeadKey();
            return {
              good: await m.verifyText(key.publicKey, 'Cut risk now', sig),
              text: await m.verifyText(key.publicKey, 'Cut risk now!', sig),
              key: await m.verifyText(other.publicKey, 'Cut risk now', sig),
              sig: sig.length,
            };""")
        self.assertEqual(got, {"good": True, "text": False, "key": False, "sig": 86},
                         "raw r|s in base64url: 64 bytes, 86 characters")

    def test_the_policy_lets_the_page_reach_its_relay_and_no_other_port(self):
        app = self.open_app("head")
        channel = new_channel()
        other = self.relay.port + 1 if self.relay.port < 65535 else 1024
        got = app.js("""
            const attempt = async (url) => {
              const seen = [];
              const note = (e) => seen.push(e.effectiveDirective);
              document.addEventListener('securitypolicyviolation', note);
              let status;
              try { status = (await fetch(url, { cache: 'no-store' })).status; }
              catch (e) { status = 'failed'; }
              await new Promise((r) => setTimeout(r, 300));
              document.removeEventListener('securitypolicyviolation', note);
              return { status, seen };
            };
            return {
              relay: await attempt(TARVEL_RELAY + '?d=%s&after=0'),
              // Another port on the same address is another origin.
              otherPort: await attempt('http://127.0.0.1:%d/api/desk?d=%s&after=0'),
            };""" % (channel, other, channel))
        self.assertEqual(got["relay"], {"status": 200, "seen": []})
        self.assertEqual(got["otherPort"], {"status": "failed", "seen": ["connect-src"]})

    def test_the_copies_stay_apart(self):
        head, trader = self.open_app("head"), self.open_app("trader")
        self.assertTrue(head.host.alive() and trader.host.alive(), "neither handed over to the other")
        self.assertNotEqual(head.xid(), trader.xid())

        head.js("localStorage.setItem('lumora.journey', 'head'); return null")
        self.assertIsNone(trader.js("return localStorage.getItem('lumora.journey')"))

        self.assertEqual(trader.call("tray_state", {"colour": "#ef4444", "count": 2, "tip": "Call me"}),
                         {"ok": None})
        self.assertEqual(head.call("notify", {"title": "Desk started", "body": "Desk one"}), {"ok": None})
        wait_until(lambda: trader.tray()["IconName"] == "lumora-dot-ef4444", what="the trader's tray")
        self.assertEqual((trader.tray()["XAyatanaLabel"], trader.tray()["Title"]), ("2", "Call me"))
        self.assertEqual(head.tray()["IconName"], "lumora-ring-symbolic")
        wait_until(lambda: head.notifications(), what="the head's notification")
        self.assertEqual([n["summary"] for n in head.notifications()], ["Desk started"])
        self.assertEqual(trader.notifications(), [])


class KeysAndClipboard(Journey):
    def test_real_keys_reach_the_page_and_a_copy_can_be_pasted_in_the_other_copy(self):
        head, trader = self.open_app("head"), self.open_app("trader")
        # The head's page copies what is typed into its field when Enter is pressed, as an
        # invite's copy button would.
        for app in (head, trader):
            app.js("""
                const f = document.createElement('input');
                f.id = 'journey-field';
                f.style.cssText = 'position:fixed;top:10px;left:10px;width:600px;z-index:99';
                document.body.appendChild(f);
                window.__copied = null;
                f.addEventListener('keydown', (e) => {
                  if (e.key !== 'Enter') return;
                  navigator.clipboard.writeText(f.value).then(() => { window.__copied = f.value; },
                    (err) => { window.__copied = 'failed: ' + err; });
                });
                f.focus();
                return null;""")
        link = "https://127.0.0.1:8787/lab/desk-live#join=AbC_12-x"
        head.type(link)
        head.wait_for("document.getElementById('journey-field').value.length === %d" % len(link),
                      what="the typed link")
        self.assertEqual(head.js("return document.getElementById('journey-field').value"), link)
        head.key("Return")
        self.assertEqual(head.wait_for("window.__copied", what="the copy"), link)
        self.assertEqual(head.clipboard(), link, "on the display's clipboard")

        trader.js("document.getElementById('journey-field').focus(); return null")
        trader.key("ctrl+v")
        self.assertEqual(trader.wait_for("document.getElementById('journey-field').value",
                                         what="the paste"), link)

    def test_a_screenshot_shows_that_window_and_not_the_one_above_it(self):
        head, trader = self.open_app("head"), self.open_app("trader")
        colours = {"head": (200, 30, 30), "trader": (30, 160, 60)}
        for app in (head, trader):
            r, g, b = colours[app.name]
            app.js(f"document.documentElement.style.background = 'rgb({r},{g},{b})';"
                   " document.body.style.visibility = 'hidden'; return null")
        folder = tempfile.mkdtemp(prefix="lumora-journey-shot-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        # Each copy in turn, while the other's window may lie on top of it.
        for app in (head, trader, head):
            with self.subTest(app=app.name):
                shot = app.screenshot(os.path.join(folder, app.name + ".png"))
                size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True,
                                      text=True, check=True).stdout
                self.assertEqual(size, "1180 820")
                wait_until(lambda: pixel(app.screenshot(shot), 590, 600) == colours[app.name],
                           what=f"{app.name}'s colour in its own picture")


class RelaySetting(Journey):
    def test_a_setting_that_is_no_loopback_http_url_stops_the_start(self):
        cases = [
            "https://127.0.0.1:8787/api/desk",
            "http://example.com:8787/api/desk",
            "http://127.0.0.1/api/desk",
            "not a url",
        ]
        for url in cases:
            with self.subTest(url=url):
                # A session of its own with no copy running in it, so this start is the first.
                session = Session(self.display)
                self.addCleanup(session.close)
                env = dict(session.env, LUMORA_TEST_RELAY=url)
                done = subprocess.run([TESTHOOK], env=env, cwd=session.home, capture_output=True,
                                      text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertNotEqual(done.returncode, 0)
                self.assertRegex(done.stderr, r"^Lumora could not start: the test relay URL")

if __name__ == "__main__":
    unittest.main()
