"""Quitting and the command line: without a tray host on the session bus, closing the main
window ends the app (nothing would be left to bring it back); with one, it hides. The page's
"Quit Lumora" ends it. --help and --version print and end without a display; --hidden starts
hidden while a tray holds the app and shown when none does."""

import os
import subprocess

from harness import PRODUCT, Session, WindowTest, wait_until


class Quitting(WindowTest):
    def no_tray_session(self):
        session = Session(self.display, tray=False)
        self.addCleanup(session.close)
        return session

    def test_closing_without_a_tray_host_quits_with_status_0(self):
        session = self.no_tray_session()
        host = session.start()
        session.close_request(host.xid("main"))
        self.assertEqual(host.proc.wait(20), 0)

    def test_closing_with_a_tray_host_hides(self):
        host = self.session.start()
        xid = host.xid("main")
        self.session.close_request(xid)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped", what="the window hidden")
        self.assertTrue(host.alive())

    def test_the_page_quits_the_app(self):
        host = self.session.start()
        wait_until(lambda: host.js("main", "return !document.getElementById('cikis').hidden"),
                   what="the Quit Lumora button")
        self.assertEqual(host.js("main", "return document.getElementById('cikis').textContent"), "Quit Lumora")
        # Clicked after this call has its answer: the process ends with the click.
        host.js("main", "setTimeout(() => document.getElementById('cikis').click(), 100); return null")
        self.assertEqual(host.proc.wait(20), 0)

    def test_hidden_start_waits_in_the_tray_or_shows_without_one(self):
        host = self.session.start(args=["--hidden"])
        wait_until(lambda: self.session.records_of("item"), what="the tray item")
        self.assertFalse(host.windows()["labels"]["main"]["visible"])
        session = self.no_tray_session()
        shown = session.start(args=["--hidden"])
        wait_until(lambda: shown.windows()["labels"]["main"]["visible"], what="the window shown")

    def test_help_and_version_print_and_end_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for flag, start in (("--help", "Usage: lumora"), ("--version", "Lumora 0.1.0\n")):
            done = subprocess.run([PRODUCT, flag], env=env, capture_output=True, text=True, timeout=20)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(done.stdout.startswith(start), done.stdout)
        bad = subprocess.run([PRODUCT, "--frobnicate"], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("unknown option --frobnicate", bad.stderr)
