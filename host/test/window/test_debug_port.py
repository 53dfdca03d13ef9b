"""WebKit's remote inspector would list the page, head key included, on a loopback port
without any login; the app started with its variables set in the environment opens no such
port."""

import os
import socket
import subprocess
import time
import unittest

from harness import PRODUCT, WindowTest, wait_until


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Inspector(WindowTest):
    def test_inspector_variables_open_no_port(self):
        http, plain = free_port(), free_port()
        env = dict(self.session.env,
                   WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{http}",
                   WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{plain}")
        proc = subprocess.Popen([PRODUCT], env=env, cwd=self.session.home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))

        def shown():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                                   env=env, capture_output=True, text=True)
            return found.stdout.strip()
        wait_until(shown, timeout=30, what="the main window to be shown")
        # WebKit starts its inspector server with the web context, before the window shows;
        # a few seconds more cover a slow start of the web process.
        end = time.monotonic() + 3
        while time.monotonic() < end:
            self.assertFalse(listening(http), "the inspector's HTTP port is open")
            self.assertFalse(listening(plain), "the inspector's port is open")
            time.sleep(0.2)
        self.assertIsNone(proc.poll(), "the app is still running")


if __name__ == "__main__":
    unittest.main()
