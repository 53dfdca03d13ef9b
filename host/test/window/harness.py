"""Window-test harness: a private X server per test module, and per test case a fresh session
bus, fresh data folders, the desk-bus recorder (notifications and tray), a stand-in default
browser, and the host itself (the test-hook build or the product binary)."""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("LUMORA_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "../../../build")
HOST = os.path.join(BUILD, "host")
TESTHOOK = os.path.join(HOST, "test", "lumora-testhook")
PRODUCT = os.path.join(HOST, "lumora")
DESK_BUS = os.path.join(HOST, "test", "lumora-desk-bus")
XCLOSE = os.path.join(HOST, "test", "lumora-xclose")
SITE = os.environ.get("LUMORA_SITE", "http://127.0.0.1:8787")
SCREEN = (1440, 900)


def wait_until(check, timeout=10.0, interval=0.05, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Display:
    """Xvfb on a display number it picks itself (-displayfd), so parallel tests never race."""

    def __init__(self, size=SCREEN):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class JsError(Exception):
    pass


class Host:
    """A running host with the test hook: line protocol on its stdin and stdout."""

    def __init__(self, session, binary=TESTHOOK, wait_loaded=True, args=()):
        self.session = session
        self.proc = subprocess.Popen(
            [binary, *args], env=session.env, cwd=session.home, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.replies = {}
        self.events = []
        self.log = []
        self.cond = threading.Condition()
        self.next_id = 1
        self.threads = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._drain, args=(self.proc.stderr,), daemon=True)]
        for t in self.threads:
            t.start()
        if binary == TESTHOOK:
            self.wait_event(lambda e: e.get("event") == "started", 30, "the host to start")
            if wait_loaded:
                self.wait_loaded("main")

    def _drain(self, stream):
        for line in stream:
            with self.cond:
                self.log.append(line.rstrip("\n"))

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            msg = None
            if line.startswith("{"):
                try:
                    msg = json.loads(line)
                except ValueError:
                    msg = None
            with self.cond:
                if isinstance(msg, dict) and "id" in msg:
                    self.replies[msg["id"]] = msg
                elif isinstance(msg, dict) and "event" in msg:
                    self.events.append(msg)
                else:
                    self.log.append(line)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_event(self, match, timeout=20, what="an event", after=0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for e in self.events[after:]:
                    if match(e):
                        return e
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"timed out waiting for {what}; log:\n" + "\n".join(self.log[-40:]))
                self.cond.wait(min(left, 0.2))

    def wait_loaded(self, window, after=0, timeout=20):
        event = self.wait_event(lambda e: e.get("event") == "loaded" and e.get("window") == window,
                                timeout, f"{window} to load", after)
        # WebKit may report the load finished while module scripts are still to run.
        wait_until(lambda: self.js(window, "return document.readyState") == "complete", timeout,
                   what=f"{window} to be complete")
        return event

    def request(self, op, timeout=20, **fields):
        with self.cond:
            rid = self.next_id
            self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": rid, "op": op, **fields}) + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + timeout
        with self.cond:
            while rid not in self.replies:
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"no answer to {op}; log:\n" + "\n".join(self.log[-40:]))
                self.cond.wait(min(left, 0.2))
            reply = self.replies.pop(rid)
        if not reply["ok"]:
            raise JsError(reply.get("error"))
        return reply["value"]

    def js(self, window, body, timeout=20):
        """Runs an async function body in the window's page and returns its JSON result."""
        return self.request("eval", timeout, window=window, js=body)

    def call(self, window, cmd, args=None, timeout=20):
        """Calls a host command from a page: {"ok": value} or {"error": text}."""
        body = ("try { return { ok: await window.__lumoraShell.invoke(%s, %s) }; }"
                " catch (e) { return { error: String(e), message: e && e.message }; }"
                % (json.dumps(cmd), json.dumps(args if args is not None else {})))
        return self.js(window, body, timeout)

    def windows(self):
        return self.request("windows")

    def xid(self, label):
        return self.windows()["labels"][label]["xid"]

    def tray(self):
        return self.request("tray")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        for t in self.threads:
            t.join(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class Session:
    """Fresh folders, a private session bus with the desk-bus recorder, and a fake browser."""

    def __init__(self, display, tray=True, caps=None):
        self.root = tempfile.mkdtemp(prefix="lumora-window-")
        self.tray_host = tray
        self.home = self._dir("home")
        runtime = self._dir("runtime")
        os.chmod(runtime, 0o700)
        self.data = self._dir("data")
        self.config = self._dir("config")
        self.records = os.path.join(self.root, "desk-bus.jsonl")
        self.opened = os.path.join(self.root, "opened.txt")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": display.name,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self._dir("cache"),
            "XDG_RUNTIME_DIR": runtime,
        }
        self._fake_browser()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.desk_bus = None
        self.start_desk_bus(caps)
        self.hosts = []

    def start_desk_bus(self, caps=None):
        """The recorder, answering GetCapabilities with `caps` (a list) when given."""
        args = [DESK_BUS, self.records] + ([",".join(caps)] if caps is not None else [])
        env = dict(self.env, **({} if self.tray_host else {"LUMORA_DESK_BUS_NO_TRAY": "1"}))
        self.desk_bus = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, env=env)
        if self.desk_bus.stdout.readline().strip() != "ready":
            raise RuntimeError("desk bus did not start")

    def stop_desk_bus(self):
        self.desk_bus.terminate()
        self.desk_bus.wait(5)
        for stream in (self.desk_bus.stdin, self.desk_bus.stdout):
            stream.close()

    def _steer(self, command, ack):
        self.desk_bus.stdin.write(command + "\n")
        self.desk_bus.stdin.flush()
        if self.desk_bus.stdout.readline().strip() != ack:
            raise RuntimeError(f"desk bus did not {command}")

    def hold_notifications(self):
        """From now on the recorder keeps its answers to Notify (it still records each)."""
        self._steer("hold", "held")

    def release_notifications(self):
        self._steer("release", "released")

    def invoke_action(self, notification_id, key):
        """A person clicking the action `key` of a notification."""
        self._steer(f"invoke {notification_id} {key}", "invoked")

    def _dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def _fake_browser(self):
        script = os.path.join(self.root, "browser.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "lumora-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=lumora-test-browser.desktop\n"
                    "x-scheme-handler/https=lumora-test-browser.desktop\n")

    def start(self, binary=TESTHOOK, **kw):
        host = Host(self, binary, **kw)
        self.hosts.append(host)
        return host

    def run(self, args, timeout=20, **kw):
        return subprocess.run(args, env=self.env, cwd=self.home, capture_output=True, text=True,
                              timeout=timeout, **kw)

    def records_of(self, kind):
        if not os.path.exists(self.records):
            return []
        with open(self.records) as f:
            return [r for r in map(json.loads, f) if r.get("kind") == kind]

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return [line.strip() for line in f if line.strip()]

    def close(self):
        for h in self.hosts:
            h.stop()
        for p in (self.desk_bus, self.bus):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)
            for stream in (p.stdin, p.stdout):
                if stream:
                    stream.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- X11 helpers --------------------------------------------------------------------------

    def xwininfo(self, xid):
        out = self.run(["xwininfo", "-id", str(xid)]).stdout
        def num(label):
            m = re.search(label + r":\s+(-?\d+)", out)
            return int(m.group(1)) if m else None
        state = re.search(r"Map State:\s+(\w+)", out)
        return {"x": num("Absolute upper-left X"), "y": num("Absolute upper-left Y"),
                "width": num("Width"), "height": num("Height"), "depth": num("Depth"),
                "map": state.group(1) if state else None}

    def xprop(self, xid):
        return self.run(["xprop", "-id", str(xid)]).stdout

    def close_request(self, xid):
        self.run([XCLOSE, str(xid)])

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], timeout=30)


class WindowTest(unittest.TestCase):
    """Base class: one X server for the module's tests, one session per test."""

    display = None
    screen = SCREEN

    @classmethod
    def setUpClass(cls):
        cls.display = Display(cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.session = Session(self.display)
        self.addCleanup(self.session.close)
        shot = os.environ.get("LUMORA_SCREENSHOTS")
        if shot:
            self.addCleanup(lambda: self.session.screenshot(os.path.join(shot, self.id() + ".png")))

    # --- commands that answer later (dialogs) --------------------------------------------------

    def start_call(self, host, name, cmd, args):
        """Calls a host command from the main page without waiting; its answer lands in the
        page as window[name]: {"ok": value} or {"error": text}."""
        host.js("main", "window[%s] = 'pending'; window.__lumoraShell.invoke(%s, %s).then("
                        "(v) => { window[%s] = { ok: v }; }, (e) => { window[%s] = { error: String(e) }; });"
                        " return null" % (json.dumps(name), json.dumps(cmd), json.dumps(args),
                                          json.dumps(name), json.dumps(name)))

    def result(self, host, name):
        return wait_until(lambda: (r := host.js("main", "return window[%s]" % json.dumps(name))) != "pending" and r,
                          what=f"the answer to {name}")
