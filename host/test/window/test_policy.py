"""What the pages may do: the content security policy on every response, fetches and inline
scripts it refuses, the navigation filter, and the page's persistent local store."""

import base64
import hashlib
import json
import os
import time
import unittest

from harness import SITE, WindowTest, wait_until

SHELL_JS = os.path.join(os.path.dirname(__file__), "..", "..", "src", "shell", "page_shell.js")


def expected_policy():
    with open(SHELL_JS, "rb") as f:
        digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
    return ("base-uri 'none'; connect-src 'self' %s; default-src 'self'; font-src 'self'; "
            "form-action 'none'; frame-src 'none'; img-src 'self' data:; media-src 'none'; "
            "object-src 'none'; script-src 'self' 'sha256-%s'; style-src 'self' 'unsafe-inline'; "
            "worker-src 'none'" % (SITE.rstrip("/"), digest))


# Collects the policy's complaints, then runs `act` and waits a moment for them.
VIOLATIONS = """
    const seen = [];
    const note = (e) => seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
    document.addEventListener('securitypolicyviolation', note);
    let outcome;
    try { outcome = await (async () => { %s })(); } catch (e) { outcome = 'threw ' + e.name; }
    await new Promise((r) => setTimeout(r, 300));
    document.removeEventListener('securitypolicyviolation', note);
    return { outcome, seen };
"""


class Policy(WindowTest):
    def test_every_response_carries_the_policy(self):
        host = self.session.start()
        got = host.js("main", """
            const out = {};
            for (const path of ['index.html', 'orb.html', 'desktop/bridge.js', 'desktop/config.js', 'stil.css', 'no-such-file.js']) {
              const r = await fetch(path);
              out[path] = [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];
            }
            return out;""")
        policy = expected_policy()
        for path, (status, csp, _) in got.items():
            self.assertEqual(csp, policy, path)
        self.assertEqual(got["index.html"][0], 200)
        self.assertEqual(got["no-such-file.js"][0], 404)
        self.assertTrue(got["desktop/bridge.js"][2].startswith("text/javascript"))

    def test_the_build_writes_the_relay_setting(self):
        host = self.session.start()
        relay = os.environ.get("LUMORA_RELAY", SITE.rstrip("/") + "/api/desk")
        self.assertEqual(host.js("main", "return globalThis.TARVEL_RELAY"), relay)

    def test_fetch_to_another_host_is_refused_and_the_site_is_not(self):
        host = self.session.start()
        other = host.js("main", VIOLATIONS % "await fetch('http://127.0.0.2:9/x'); return 'fetched';")
        self.assertEqual(other["outcome"], "threw TypeError")
        self.assertEqual([v["directive"] for v in other["seen"]], ["connect-src"])
        site = host.js("main", VIOLATIONS % ("try { await fetch(%s); return 'fetched'; } catch (e) { return 'network'; }"
                                             % json.dumps(SITE.rstrip("/") + "/api/desk/ping")))
        self.assertEqual(site["seen"], [], "the site origin is allowed by the policy")
        beacon = host.js("main", VIOLATIONS % "const i = new Image(); i.src = 'https://example.org/p.png'; await new Promise((r) => { i.onerror = r; i.onload = r; }); return 'image';")
        self.assertEqual([v["directive"] for v in beacon["seen"]], ["img-src"])

    def test_inline_and_foreign_scripts_do_not_run(self):
        host = self.session.start()
        inline = host.js("main", VIOLATIONS % """
            const s = document.createElement('script');
            s.textContent = 'window.__inline = 1;';
            document.head.appendChild(s);
            return typeof window.__inline;""")
        self.assertEqual(inline["outcome"], "undefined")
        self.assertEqual([v["directive"][:10] for v in inline["seen"]], ["script-src"])
        handler = host.js("main", VIOLATIONS % """
            const d = document.createElement('div');
            d.setAttribute('onclick', 'window.__attr = 1');
            document.body.appendChild(d); d.click(); d.remove();
            return typeof window.__attr;""")
        self.assertEqual(handler["outcome"], "undefined")
        evaluated = host.js("main", VIOLATIONS % "return eval('1 + 1');")
        self.assertEqual(evaluated["outcome"], "threw EvalError")
        frame = host.js("main", VIOLATIONS % """
            const f = document.createElement('iframe'); f.src = 'lumora://app/orb.html';
            document.body.appendChild(f); await new Promise((r) => setTimeout(r, 300)); f.remove();
            return 'framed';""")
        self.assertEqual([v["directive"] for v in frame["seen"]], ["frame-src"])

    def test_the_page_never_navigates_away(self):
        host = self.session.start()
        host.js("main", "window.__mark = 'same page'; return null")
        for act in ("location.href = 'https://example.com/';",
                    "location.assign('http://127.0.0.1:8787/lumora');",
                    "location.href = 'file:///etc/passwd';",
                    "location.href = 'lumora://other/index.html';",
                    "window.__opened = window.open('https://example.com/');",
                    "const f = document.createElement('form'); f.action = 'https://example.com/'; document.body.appendChild(f); f.submit();"):
            with self.subTest(act=act):
                host.js("main", act + " return null")
                time.sleep(0.4)
                self.assertEqual(host.js("main", "return [location.href, window.__mark]"),
                                 ["lumora://app/index.html", "same page"])
        self.assertIsNone(host.js("main", "return window.__opened"))
        self.assertEqual(len([w for w in host.windows()["toplevels"] if w["visible"]]), 1, "no new window")
        self.assertEqual(self.session.opened_urls(), [], "nothing went to the browser either")

    def test_pages_of_the_app_may_be_opened(self):
        host = self.session.start()
        host.js("main", "location.href = 'lumora://app/index.html#start'; location.reload(); return null")
        wait_until(lambda: len([e for e in host.events if e.get("event") == "loaded"]) >= 2, what="a reload")
        self.assertEqual(host.js("main", "return location.href"), "lumora://app/index.html#start")

    def test_local_store_outlives_the_process(self):
        host = self.session.start()
        host.js("main", "localStorage.setItem('lumora.test', JSON.stringify({ kept: true })); return null")
        # Stored data reaches the disk on its own schedule; quit cleanly as the tray does.
        host.request("quit")
        self.assertEqual(host.proc.wait(15), 0)
        self.assertTrue(os.path.isdir(os.path.join(self.session.data, "lumora")))
        again = self.session.start()
        self.assertEqual(again.js("main", "return localStorage.getItem('lumora.test')"), '{"kept":true}')
        self.assertEqual(again.js("orb" if False else "main", "return location.origin"), "lumora://app")


if __name__ == "__main__":
    unittest.main()
