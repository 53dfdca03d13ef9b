"""The main window: title and size, closing hides it, a second launch shows it again with the
same page, and a page that keeps running while hidden."""

import os
import re
import subprocess
import time
import unittest

from harness import PRODUCT, WindowTest, wait_until


class MainWindow(WindowTest):
    def test_titled_lumora_at_1180_by_820_showing_the_page(self):
        host = self.session.start()
        xid = host.xid("main")
        info = wait_until(lambda: (i := self.session.xwininfo(xid))["map"] == "IsViewable" and i,
                          what="the main window to be shown")
        self.assertEqual((info["width"], info["height"]), (1180, 820))
        props = self.session.xprop(xid)
        self.assertRegex(props, r"program specified minimum size: 860 by 600")
        page = host.js("main", "return { url: location.href, title: document.title,"
                               " shell: typeof window.__lumoraShell,"
                               " secure: window.isSecureContext, subtle: !!(crypto && crypto.subtle),"
                               " text: document.body ? document.body.innerText.length : 0 }")
        self.assertEqual(page["url"], "lumora://app/index.html")
        self.assertEqual(self.window_name(xid), page["title"] or "Lumora")
        self.assertEqual(page["shell"], "object")
        self.assertTrue(page["secure"])
        self.assertTrue(page["subtle"], "Web Crypto needs a secure context")
        self.assertGreater(page["text"], 0, "the page shows something")

    def window_name(self, xid):
        """The title the window manager is given, as both properties carry it."""
        out = self.session.run(["xprop", "-id", str(xid), "-notype", "_NET_WM_NAME", "WM_NAME"]).stdout
        names = dict(re.findall(r'^(\w+) = "(.*)"$', out, re.M))
        self.assertEqual(names.get("_NET_WM_NAME"), names.get("WM_NAME"), out)
        return names.get("_NET_WM_NAME")

    def test_title_follows_the_page_and_falls_back_to_lumora(self):
        host = self.session.start()
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        main, orb = host.xid("main"), host.xid("orb")
        cases = [
            ("document.title = 'Head console: Desk one'", "Head console: Desk one"),
            ("document.title = ''", "Lumora"),
            ("document.title = '   '", "Lumora"),
            ("document.title = 'Trader screen'", "Trader screen"),
            ("document.querySelector('title').remove()", "Lumora"),
        ]
        for act, shown in cases:
            with self.subTest(act=act):
                host.js("main", act + "; return null")
                host.js("orb", act + "; return null")
                wait_until(lambda: self.window_name(main) == shown, what=f"the title {shown!r}")
                self.assertEqual(self.window_name(orb), "Lumora orb", "the orb keeps its own title")

    def test_close_hides_and_a_second_launch_shows_the_same_page(self):
        host = self.session.start()
        host.js("main", "window.__mark = 'kept'; return null")
        xid = host.xid("main")
        self.session.close_request(xid)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped",
                   what="the main window to hide")
        time.sleep(0.3)
        self.assertTrue(host.alive(), "closing a window does not end the app")
        self.assertFalse(host.windows()["labels"]["main"]["visible"])

        # The product binary, started again, hands over to the running instance and ends.
        second = self.session.run([PRODUCT], timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable",
                   what="the main window to come back")
        self.assertEqual(host.js("main", "return window.__mark"), "kept", "no reload")
        self.assertEqual(len([e for e in host.events if e.get("event") == "loaded"
                              and e.get("window") == "main"]), 1)

    # A 250 ms interval, run for 5 s: the ticks of its last 3 s. WebKit lets a hidden page's
    # timers run at full speed for a moment and then holds them to one a second.
    LATE_TICKS = """
        const ticks = [];
        const start = performance.now();
        await new Promise((done) => {
          const t = setInterval(() => {
            const at = performance.now() - start;
            ticks.push(at);
            if (window.__lumoraShell) window.__lumoraShell.emit('orb', 'tick', ticks.length).catch(() => {});
            if (at > 5000) { clearInterval(t); done(); }
          }, 250);
        });
        return ticks.filter((at) => at > 2000).length;
    """

    def hide_main(self, host):
        xid = host.xid("main")
        self.session.close_request(xid)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped",
                   what="the main window to hide")

    def test_page_keeps_its_timers_and_events_while_hidden(self):
        host = self.session.start()
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        host.js("orb", "window.__got = 0; await window.__lumoraShell.listen('tick',"
                       " () => { window.__got++; }); return null")
        self.hide_main(host)
        time.sleep(0.5)
        late = host.js("main", self.LATE_TICKS, timeout=30)
        time.sleep(0.3)
        got = host.js("orb", "return window.__got")
        # 3 s of a 250 ms interval is 12 ticks; held to one a second it would be 3.
        self.assertGreaterEqual(late, 10)
        self.assertGreaterEqual(got, 18, "the orb heard every tick of the hidden page")

    def test_the_orb_page_is_held_back_when_hidden_but_the_main_page_is_not(self):
        # The orb window keeps the web view's default, so it shows what the main window's
        # setting prevents.
        host = self.session.start()
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        host.call("main", "orb_show", {"show": False})
        self.hide_main(host)
        time.sleep(0.5)
        main_ticks = host.js("main", self.LATE_TICKS, timeout=30)
        orb_ticks = host.js("orb", self.LATE_TICKS, timeout=30)
        self.assertGreaterEqual(main_ticks, 10)
        self.assertLessEqual(orb_ticks, 5)


class StartupFailure(WindowTest):
    def test_no_display(self):
        env = dict(self.session.env)
        env.pop("DISPLAY")
        done = subprocess.run([PRODUCT], env=env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertTrue(done.stderr.startswith("Lumora could not start"), done.stderr)

    def test_folders_that_cannot_be_made(self):
        # A plain file where a folder must go stops the start with the folder named.
        cases = [
            ("XDG_DATA_HOME", r"^Lumora could not start: the data folder .* could not be made"),
            ("XDG_RUNTIME_DIR", r"^Lumora could not start: the tray icon folder .* could not be made"),
        ]
        for variable, message in cases:
            with self.subTest(variable):
                blocker = os.path.join(self.session.root, "file-for-" + variable)
                with open(blocker, "w") as f:
                    f.write("x")
                env = dict(self.session.env, **{variable: blocker})
                done = subprocess.run([PRODUCT], env=env, capture_output=True, text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertRegex(done.stderr, message)

if __name__ == "__main__":
    unittest.main()
