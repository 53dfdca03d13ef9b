"""Journeys in the real app: copies of the desktop host (the test-hook build) under Xvfb against
one real relay, driven by evaluating script in their pages and by real keys.

One `Journey` test module shares one X display and one relay; each test opens the copies it
needs with `open_app`, and every process it started ends when the test ends, pass or fail.
Each copy has its own data, config, runtime and home folders and its own session bus (with the
notification recorder and tray watcher of the window tests), so two copies never meet as one
application. All copies share the display, so what one copies to the clipboard another can
paste. See README.md beside this file for how to write a journey."""

import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host",
                                "test", "window"))
from harness import BUILD, TESTHOOK, Display, JsError, Session, wait_until  # noqa: E402,F401

RELAY_BIN = os.path.join(BUILD, "relay", "lumora-relay")
TRAY_ITEM = "/org/ayatana/NotificationItem/desk"
APP_ORIGIN = "lumora://app"
SCREEN = (1440, 900)


class Relay:
    """The real relay on a free loopback port with a fresh data folder."""

    def __init__(self, *args):
        self.root = tempfile.mkdtemp(prefix="lumora-journey-relay-")
        self.args = args
        self._start("0")
        self.port = int(self._up().group(1))
        m = self._listening()
        self.url = f"http://127.0.0.1:{self.port}{m.group(2)}"
        self.origin = f"http://127.0.0.1:{self.port}"

    def _start(self, port):
        self.log = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            [RELAY_BIN, "--port", port, "--data", os.path.join(self.root, "data"), *self.args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _up(self):
        end = time.monotonic() + 15
        with self._cond:
            while not (m := self._listening()):
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    self.close()
                    raise RuntimeError("the relay did not start: " + "\n".join(self.log))
                self._cond.wait(min(left, 0.2))
        return m

    def stop(self):
        """Stops the relay (its records stay); `start_again` brings it back on the same port."""
        self._end()

    def start_again(self):
        self._start(str(self.port))
        self._up()

    def _listening(self):
        for line in self.log:
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)(/\S*)", line)
            if m:
                return m
        return None

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.log.append(line.rstrip("\n"))
                self._cond.notify_all()

    def _request(self, url, data=None):
        req = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as res:
            return json.loads(res.read())

    def records(self, channel, after=0):
        """The relay's answer for a channel read: {"records": [...], "last": n}."""
        return self._request(f"{self.url}?d={channel}&after={after}")

    def post(self, channel, envelope):
        return self._request(f"{self.url}?d={channel}", json.dumps(envelope).encode())

    def close(self):
        self._end()
        shutil.rmtree(self.root, ignore_errors=True)

    def _end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self._reader.join(5)
        self.proc.stdout.close()


def new_channel():
    """A channel of its own, so tests on one relay stay apart."""
    return secrets.token_hex(16)


class App:
    """One copy of the app: its own session and the test-hook host pointed at the relay."""

    def __init__(self, name, display, relay, env=None, caps=None):
        self.name = name
        self.display = display
        self.session = Session(display, caps=caps)
        self.session.env.update(env or {})
        if relay is not None:
            self.session.env["LUMORA_TEST_RELAY"] = relay.url
        try:
            self.host = self.session.start()
        except BaseException:
            self.session.close()
            raise

    def close(self):
        self.session.close()

    def relaunch(self, *args):
        """Quits this copy (as the tray's quit entry would) and starts it again on the same
        folders and session bus, with `args` on its command line; its main page loaded."""
        self.host.stop()
        self.host = self.session.start(args=list(args))
        return self.host

    # --- the page ---------------------------------------------------------------------------

    def js(self, body, window="main", timeout=20):
        """Runs an async function body in a page and returns its JSON result; a thrown error
        comes back as JsError with its text."""
        return self.host.js(window, body, timeout)

    def module(self, path, body, window="main", timeout=20):
        """Runs `body` with the page module at `path` (e.g. "src/desk/kasa.js") as `m`."""
        return self.js(f"const m = await import({json.dumps(APP_ORIGIN + '/' + path)});\n{body}",
                       window, timeout)

    def wait_for(self, expression, window="main", timeout=20, what=None):
        """Polls a page expression until it is truthy and returns its value."""
        last = [None]

        def check():
            try:
                last[0] = self.js(f"return ({expression})", window)
            except JsError as e:
                last[0] = f"threw {e}"
                return None
            return last[0]

        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = check()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"{self.name}: timed out waiting for {what or expression} (last:"
                             f" {last[0]!r}); log:\n" + "\n".join(self.host.log[-30:]))

    def open_page(self, fragment="", window="main", timeout=20):
        """Loads the window's page again at a fragment ("#head=...", "" for none), as a person
        opening that view would, and waits until it has loaded."""
        page = "index.html" if window == "main" else "orb.html"
        after = len(self.host.events)
        self.js(f"location.href = {json.dumps(APP_ORIGIN + '/' + page + fragment)};"
                " location.reload(); return null", window)
        self.host.wait_loaded(window, after, timeout)

    def wait_loaded(self, window="orb", after=0, timeout=20):
        """Waits for a load of the window's page, the `after`-th host event or later (see
        `events`); the orb window loads when the page first asks to show it."""
        return self.host.wait_loaded(window, after, timeout)

    def events(self):
        """How many host events (loads and so on) have come so far: a mark for `wait_loaded`."""
        return len(self.host.events)

    def call(self, cmd, args=None, window="main"):
        """Calls a host command from a page: {"ok": value} or {"error": text}."""
        return self.host.call(window, cmd, args)

    def windows(self):
        return self.host.windows()["labels"]

    def xid(self, window="main"):
        return self.host.xid(window)

    # --- what the desktop around it sees ----------------------------------------------------

    def tray(self):
        """The tray item's properties as an indicator host reads them over D-Bus (IconName,
        Title, XAyatanaLabel, ...)."""
        items = wait_until(lambda: self.session.records_of("item"), what="the tray item")
        sender, path = items[-1]["sender"], items[-1]["path"]
        done = self.session.run(["gdbus", "call", "--session", "--dest", sender, "--object-path",
                                 path, "--method", "org.freedesktop.DBus.Properties.GetAll",
                                 "org.kde.StatusNotifierItem"])
        if done.returncode != 0:
            raise AssertionError(f"{self.name}: the tray item did not answer: {done.stderr}")
        return dict(re.findall(r"'(\w+)': <(?:objectpath |uint32 )?'?([^'>]*)'?>", done.stdout))

    def notifications(self):
        """Every notification the app sent, oldest first: {"summary", "body", "app", "id",
        "replaces", "timeout", "keys", "hints", ...}."""
        return self.session.records_of("notify")

    def closed_notifications(self):
        """The ids of the notifications the app closed, in order."""
        return [r["id"] for r in self.session.records_of("close")]

    def opened_urls(self):
        """URLs the app handed to the default browser."""
        return self.session.opened_urls()

    # --- the X display ----------------------------------------------------------------------

    def _xdotool(self, *args):
        done = self.session.run(["xdotool", *args])
        if done.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)}: {done.stderr}")
        return done.stdout

    def focus(self, window="main"):
        """Raises the window and gives it the keyboard (there is no window manager to ask)."""
        xid = str(self.xid(window))
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable",
                   what=f"{self.name}'s {window} window to be shown")
        self._xdotool("windowraise", xid)
        self._xdotool("windowfocus", "--sync", xid)

    def type(self, text, window="main"):
        """Types text as real key presses into the window."""
        self.focus(window)
        self._xdotool("type", "--delay", "15", "--", text)

    def key(self, *keys, window="main"):
        """Presses keys by X name ("Return", "ctrl+v", "q") into the window."""
        self.focus(window)
        self._xdotool("key", "--delay", "15", "--", *keys)

    def screenshot(self, path, window="main"):
        """A PNG of one window as shown on the display."""
        xid = str(self.xid(window))
        self._xdotool("windowraise", xid)
        done = self.session.run(["import", "-window", xid, path], timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"screenshot of {self.name}'s {window}: {done.stderr}")
        return path

    def question(self):
        """The host's question dialog (OK and Cancel) once it shows: its xid, title and text."""
        return wait_until(lambda: next((w for w in self.host.windows()["toplevels"]
                                        if w["type"] == "GtkMessageDialog" and w["visible"]), None),
                          what="the host's question")

    def answer(self, dialog, key):
        """Answers the host's question with a real key ("Return" for OK, "Escape" for Cancel)
        and waits until it has closed."""
        self.session.run(["xdotool", "windowfocus", "--sync", str(dialog["xid"])])
        self.session.run(["xdotool", "key", key])
        wait_until(lambda: not any(w["type"] == "GtkMessageDialog" and w["visible"]
                                   for w in self.host.windows()["toplevels"]), what="the question closed")

    def click_answer(self, dialog, answer="ok"):
        """Clicks one of the host question's buttons ("ok" or "cancel") with the real pointer:
        Return picks the default, which for a removal is the one that keeps the trader."""
        x, y = next(b["centre"] for b in dialog["buttons"] if b["answer"] == answer)
        self.session.run(["xdotool", "mousemove", "--window", str(dialog["xid"]), str(x), str(y), "click", "1"])

    def clipboard(self, selection="clipboard"):
        """The text on the display's clipboard (shared by every copy on the display), or None
        when nobody holds it."""
        done = self.session.run(["xclip", "-o", "-selection", selection], timeout=10)
        return done.stdout if done.returncode == 0 else None


def pixel(png, x, y):
    """The (r, g, b) of one pixel of a PNG."""
    out = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(out[:3])


class Journey(unittest.TestCase):
    """Base class: one X display and one relay for the module, fresh copies of the app per
    test (`open_app`)."""

    relay_args = ()

    @classmethod
    def setUpClass(cls):
        cls.display = Display(SCREEN)
        cls.addClassCleanup(cls.display.close)
        cls.relay = Relay(*cls.relay_args)
        cls.addClassCleanup(cls.relay.close)

    def setUp(self):
        self.shots = os.environ.get("LUMORA_SCREENSHOTS")
        self.apps = []

    def open_app(self, name, relay=True, env=None, caps=None):
        """A fresh copy of the app (shown, its main page loaded), closed when the test ends;
        `env` adds to its environment. With LUMORA_SCREENSHOTS set to a folder, its main window
        is shot there at the end."""
        app = App(name, self.display, self.relay if relay else None, env, caps)
        self.addCleanup(app.close)
        if self.shots:
            self.addCleanup(self._shoot, app)
        self.apps.append(app)
        return app

    def _shoot(self, app):
        try:
            app.screenshot(os.path.join(self.shots, f"{self.id()}.{app.name}.png"))
        except Exception:  # noqa: BLE001 - a picture is a help, never a failure
            pass
