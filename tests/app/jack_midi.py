"""A JACK server of the test's own on the dummy driver (no sound card, in userspace, under a
server name no one else uses) and a virtual MIDI controller on it: a JACK client with one MIDI
output (what the controller plays) and one MIDI input (what it is sent, the pad lights)."""

import os
import queue
import secrets
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import jack

# libjack's own words about a server not up yet are no news to a test that waits for it.
jack.set_error_function(lambda message: None)
jack.set_info_function(lambda message: None)


class JackServer:
    """jackd -d dummy under its own name; ended when closed, whatever happened."""

    def __init__(self, period=1024, name=None):
        """`period`: frames per cycle at 48 kHz. Without realtime scheduling a loaded machine
        misses short cycles, and JACK drops the MIDI of a missed cycle: tests take long ones
        (21 ms), the benchmark short ones and counts what was lost."""
        self.name = name or f"lumora-test-{os.getpid()}-{secrets.token_hex(3)}"
        self.log = tempfile.NamedTemporaryFile(prefix="lumora-jackd-", suffix=".log", delete=False)
        # -r: no realtime scheduling (no privileges needed).
        self.proc = subprocess.Popen(
            [shutil.which("jackd") or "/usr/bin/jackd", "-n", self.name, "-r", "-d", "dummy",
             "-r", "48000", "-p", str(period)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        try:
            self._wait_up()
        except BaseException:
            self.close()
            raise

    def _wait_up(self, timeout=30):
        end = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("jackd ended at start:\n" + self.output())
            try:
                jack.Client("lumora-probe", servername=self.name, no_start_server=True).close()
                return
            except jack.JackError:
                if time.monotonic() > end:
                    raise RuntimeError("jackd did not come up:\n" + self.output())
                time.sleep(0.1)

    @property
    def env(self):
        return {"JACK_DEFAULT_SERVER": self.name}

    def output(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()[-4000:]

    def close(self):
        if self.log.closed:
            return
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.log.close()
        os.unlink(self.log.name)


class Controller:
    """A controller named `name` plugged into the server: `play` sends from its output port
    (each message stamped with the wall-clock time it was written), `received` is what came in
    on its input port. `close` unplugs it."""

    def __init__(self, server, name):
        self.name = name
        self.client = jack.Client(name, servername=server.name, no_start_server=True)
        self.out = self.client.midi_outports.register("out")
        self.inp = self.client.midi_inports.register("in")
        self._outgoing = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._received = []
        self.stamps = []  # (bytes, epoch ms written)

        @self.client.set_process_callback
        def process(frames):
            self.out.clear_buffer()
            while True:
                try:
                    message = self._outgoing.get_nowait()
                except queue.Empty:
                    break
                self.out.write_midi_event(0, message)
                self.stamps.append((message, time.time() * 1000))
            for _offset, data in self.inp.incoming_midi_events():
                with self._lock:
                    self._received.append(list(bytes(data)))

        self.xruns = 0

        @self.client.set_xrun_callback
        def xrun(delay):
            self.xruns += 1

        self.client.activate()

    def play(self, *messages):
        for m in messages:
            self._outgoing.put(bytes(m))

    def received(self, clear=False):
        with self._lock:
            out = list(self._received)
            if clear:
                self._received.clear()
        return out

    def close(self):
        if self.client is None:
            return
        try:
            self.client.deactivate()
        finally:
            self.client.close()
            self.client = None
