"""A desk across computers. Three network namespaces made by this test stand for three
computers on one network: the relay's, serving HTTPS on its own address with a certificate from
a test certificate authority made here with openssl, the head's and the trader's, each with a
copy of the app (the trader's app trusts the test authority the way a company's computers trust
its own: the system's CA file, seen by the app's processes only, holds it too). No copy is
pointed at a relay by the test hook: the build's relay, 127.0.0.1:8787, listens nowhere.

The head starts a desk on the relay through the start card's "Relay" field, approves the host's
dialog and copies the invite link; the trader's app is handed the lumora: link by a second
launch (as a browser or `gio open` hands it through the desktop entry), the dialog approved, the
name given; a signal goes from the head to the trader and its Seen comes back. Everything the
test made (namespaces, processes, files) goes when it ends."""

import json
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import unittest

from journey import App, RELAY_BIN, SCREEN, Relay, wait_until
from harness import TESTHOOK, Display, Session

LIVE_UI = "(await import('lumora://app/src/desk/live-ui.js'))"
SUBNET = "10.231.0"
RELAY_IP = f"{SUBNET}.1"
PORT = 8443
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"
QUESTION = (f"Connect to the relay at {RELAY_IP}:{PORT}? Every desk event is sealed before it leaves "
            "this app; the relay only passes them on.")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30, **kw)


def visible(selector):
    return f"(() => {{ const e = document.querySelector({json.dumps(selector)});" \
           " return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0; })()"


class Network:
    """Namespaces relay, head and trader on one bridge in the relay's namespace."""

    def __init__(self):
        tag = secrets.token_hex(3)
        self.names = {k: f"lumora-{tag}-{k}" for k in ("relay", "head", "trader")}
        self.made = []
        try:
            for name in self.names.values():
                self._ip("netns", "add", name)
                self.made.append(name)
                self._ip("-n", name, "link", "set", "lo", "up")
            relay = self.names["relay"]
            self._ip("-n", relay, "link", "add", "br0", "type", "bridge")
            self._ip("-n", relay, "addr", "add", f"{RELAY_IP}/24", "dev", "br0")
            self._ip("-n", relay, "link", "set", "br0", "up")
            for n, who in ((2, "head"), (3, "trader")):
                side = f"v{who[0]}0"
                self._ip("link", "add", side, "netns", relay, "type", "veth",
                         "peer", "name", "eth0", "netns", self.names[who])
                self._ip("-n", relay, "link", "set", side, "master", "br0", "up")
                self._ip("-n", self.names[who], "addr", "add", f"{SUBNET}.{n}/24", "dev", "eth0")
                self._ip("-n", self.names[who], "link", "set", "eth0", "up")
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _ip(*args):
        done = run("ip", *args)
        if done.returncode != 0:
            raise OSError(f"ip {' '.join(args)}: {done.stderr.strip()}")

    def close(self):
        for name in reversed(self.made):
            run("ip", "netns", "del", name)
        self.made = []


def can_make_namespaces():
    """Why namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "not root"
    if not shutil.which("ip"):
        return "no ip command"
    probe = f"lumora-probe-{secrets.token_hex(3)}"
    done = run("ip", "netns", "add", probe)
    if done.returncode != 0:
        return done.stderr.strip() or "ip netns add failed"
    run("ip", "netns", "del", probe)
    return None


class Authority:
    """A test certificate authority and the relay's certificate for its address, made now."""

    def __init__(self, root):
        self.ca_key, self.ca = os.path.join(root, "ca.key"), os.path.join(root, "ca.pem")
        self.key, self.cert = os.path.join(root, "relay.key"), os.path.join(root, "relay.pem")
        csr, ext = os.path.join(root, "relay.csr"), os.path.join(root, "relay.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._ssl("req", "-x509", *ec, "-keyout", self.ca_key, "-out", self.ca, "-days", "1",
                  "-subj", "/CN=Lumora test authority",
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._ssl("req", *ec, "-keyout", self.key, "-out", csr, "-subj", f"/CN={RELAY_IP}")
        with open(ext, "w") as f:
            f.write(f"subjectAltName=IP:{RELAY_IP}\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        self._ssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key,
                  "-CAcreateserial", "-days", "1", "-extfile", ext, "-out", self.cert)
        # the system's authorities and this one, as a company's computers would trust it
        self.bundle = os.path.join(root, "ca-certificates.crt")
        with open(self.bundle, "w") as out:
            if os.path.exists(SYSTEM_CA):
                with open(SYSTEM_CA) as f:
                    out.write(f.read())
            with open(self.ca) as f:
                out.write(f.read())

    @staticmethod
    def _ssl(*args):
        done = run("openssl", *args)
        if done.returncode != 0:
            raise RuntimeError(f"openssl {args[0]}: {done.stderr.strip()}")


class NetRelay(Relay):
    """The real relay in its namespace, on HTTPS at its own address."""

    def __init__(self, ns, authority):
        self.root = tempfile.mkdtemp(prefix="lumora-across-relay-")
        self.log = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns, RELAY_BIN, "--listen", RELAY_IP, "--port", str(PORT),
             "--tls-cert", authority.cert, "--tls-key", authority.key,
             "--data", os.path.join(self.root, "data")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            wait_until(lambda: any("listening on https://" in line for line in self.log)
                       or self.proc.poll() is not None, 15, what="the relay to listen")
            if self.proc.poll() is not None:
                raise RuntimeError("the relay did not start: " + "\n".join(self.log))
        except BaseException:
            self.close()
            raise
        self.url = f"https://{RELAY_IP}:{PORT}/api/desk"


def wrapper(root, ns, bundle, name):
    """A program that runs the test-hook host in namespace `ns`, the system's CA file showing
    `bundle` in the mount namespace `ip netns exec` makes for it alone."""
    path = os.path.join(root, f"{name}-host.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"exec ip netns exec {ns} sh -c 'mount --bind \"$1\" {SYSTEM_CA} && shift && exec \"$@\"'"
                f" sh {bundle} {TESTHOOK} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


class NetApp(App):
    """A copy of the app whose host runs in a namespace of its own; its session bus, recorder
    and display are reached through their socket files, which no namespace hides."""

    def __init__(self, name, display, program):
        self.name = name
        self.display = display
        self.program = program
        self.session = Session(display)
        try:
            self.host = self.session.start(binary=program)
            self.host.wait_event(lambda e: e.get("event") == "started", 60, "the host to start")
            self.host.wait_loaded("main", timeout=60)
        except BaseException:
            self.session.close()
            raise

    def open_link(self, url):
        """A second launch with a link, as the desktop entry's Exec line runs it."""
        done = self.session.run([self.program, url], timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"the second launch failed: {done.stderr}")


class AcrossComputers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = can_make_namespaces()
        if why:
            raise unittest.SkipTest(f"network namespaces cannot be made here: {why}")
        cls.root = tempfile.mkdtemp(prefix="lumora-across-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.net = Network()
        cls.addClassCleanup(cls.net.close)
        cls.authority = Authority(cls.root)
        cls.relay = NetRelay(cls.net.names["relay"], cls.authority)
        cls.addClassCleanup(cls.relay.close)
        cls.display = Display(SCREEN)
        cls.addClassCleanup(cls.display.close)

    def open_app(self, who):
        program = wrapper(self.root, self.net.names[who], self.authority.bundle, who)
        app = NetApp(who, self.display, program)
        self.addCleanup(app.close)
        shots = os.environ.get("LUMORA_SCREENSHOTS")
        if shots:
            self.addCleanup(lambda: app.screenshot(os.path.join(shots, f"across.{who}.png")))
        return app

    def approve(self, app):
        """The host's own relay dialog, answered with Return."""
        dialog = wait_until(lambda: next((w for w in app.host.windows()["toplevels"]
                                          if w["type"] == "GtkMessageDialog" and w["visible"]), None),
                            30, what="the relay dialog")
        self.assertEqual(dialog["text"], QUESTION)
        app.session.run(["xdotool", "windowfocus", "--sync", str(dialog["xid"])])
        app.session.run(["xdotool", "key", "Return"])

    def nothing_on_the_builds_relay(self, app):
        got = app.js("try { await fetch('http://127.0.0.1:8787/api/desk?d=' + '0'.repeat(32) + '&after=0');"
                     " return 'answered'; } catch (e) { return 'failed'; }")
        self.assertEqual(got, "failed", f"something answered on 127.0.0.1:8787 for the {app.name}")

    def test_a_desk_on_a_relay_of_its_own_over_tls(self):
        head = self.open_app("head")
        trader = self.open_app("trader")
        for app in (head, trader):
            self.nothing_on_the_builds_relay(app)

        # The head names the relay in the start card and starts the desk with real keys.
        head.wait_for(visible("#setup-relay"), what="the start card's Relay field")
        self.assertEqual(head.js("return document.getElementById('setup-relay').value"),
                         "http://127.0.0.1:8787/api/desk", "the first time, the build's relay")
        head.js("const f = document.getElementById('setup-relay'); f.value = ''; f.focus(); return null")
        head.type(f"{RELAY_IP}:{PORT}")
        head.wait_for(f"document.getElementById('setup-relay').value === '{RELAY_IP}:{PORT}'", what="the typed relay")
        head.js("document.getElementById('kur-ad').focus(); return null")
        head.type("Across")
        head.wait_for("document.getElementById('kur-ad').value === 'Across'", what="the typed desk name")
        head.key("Return")
        self.approve(head)
        hash_ = head.wait_for("/^#head=[0-9a-f]{32}$/.test(location.hash) && location.hash",
                              timeout=60, what="the console's address")
        channel = hash_[len("#head="):]
        head.wait_for(f"(async () => {{ const S = {LIVE_UI}.port.state; return !!S && S.link.state === 'live'"
                      " && S.live.boardAt !== null; })()", timeout=60, what="the console live on the relay")
        entry = head.js("return JSON.parse(localStorage.getItem('lumora.heads'))")[channel]
        self.assertEqual(entry["relay"], self.relay.url)
        with open(os.path.join(head.session.data, "lumora", "relays")) as f:
            self.assertEqual(f.read(), f"https://{RELAY_IP}:{PORT}\n")

        # "Copy link" puts the link on the shared display's clipboard.
        head.js("document.getElementById('davet-ac').click(); return null")
        head.wait_for(visible("#davet"), what="the invite panel")
        head.js("document.getElementById('davet-kopyala').focus(); return null")
        head.key("space")
        head.wait_for("document.getElementById('davet-kopyala').textContent === 'Copied'", what="Copied")
        link = head.clipboard()
        self.assertRegex(link, rf"^https://{re.escape(RELAY_IP)}:{PORT}/lab/desk-live#join=LMR1[0-9a-f]{{64}}\.[A-Za-z0-9_-]+$")
        invite = link[link.index("#join=") + len("#join="):]

        # The trader's app is handed the lumora: link the relay's landing page offers for it.
        landing = self.landing_link(trader, link)
        self.assertEqual(landing, f"lumora://join/{RELAY_IP}:{PORT}#{invite}")
        windows = len(trader.host.windows()["toplevels"])
        trader.open_link(landing)
        self.approve(trader)
        trader.wait_for(visible("#kimlik"), timeout=60, what="the name form")
        trader.js("document.getElementById('kimlik-ad').focus(); return null")
        trader.type("Ana")
        trader.wait_for("document.getElementById('kimlik-ad').value === 'Ana'", what="the typed name")
        trader.key("Return")
        trader.wait_for(visible("#trader"), timeout=60, what="the trader screen")
        self.assertEqual(len(trader.host.windows()["toplevels"]) - windows <= 1, True, "no second main window")
        member = trader.js(f"return JSON.parse(localStorage.getItem('lumora.member.{channel}'))")
        self.assertEqual(member["relay"], self.relay.url)
        head.wait_for(f"(async () => {LIVE_UI}.port.state.live.desk.people.length === 1)()", timeout=60,
                      what="the trader on the head's desk")

        # 1 then Q: "Cut risk now" to Ana; she sees it lit and answers Seen.
        head.wait_for("document.querySelectorAll('#kisiler .hedef').length === 1", what="Ana's tile")
        head.key("1", "q")
        head.wait_for(f"(async () => {LIVE_UI}.port.state.live.desk.items.length === 1)()", timeout=60,
                      what="the signal on the head's desk")
        item = head.js(f"return {LIVE_UI}.port.state.live.desk.items[0].id")
        trader.wait_for("document.getElementById('orb').classList.contains('acik')", timeout=60,
                        what="the lit orb on the trader screen")
        self.assertEqual(trader.js("return document.getElementById('sinyal-ad').textContent"), "Cut risk now")
        trader.js("document.getElementById('tamam').click(); return null")
        head.wait_for(f"(async () => !!{LIVE_UI}.port.state.live.desk.items.find((i) => i.id === {json.dumps(item)}).times.seen)()",
                      timeout=60, what="Seen at the head")

        for app in (head, trader):
            self.nothing_on_the_builds_relay(app)
            errors = [line for line in app.host.log if re.search(r"CONSOLE (JS )?ERROR", line)]
            self.assertEqual(errors, [], app.name)

    def landing_link(self, app, link):
        """The "Open in Lumora" link of the relay's landing page: the page and its script fetched
        over TLS from the trader's namespace, the script run on the link's address."""
        done = subprocess.run(
            ["ip", "netns", "exec", self.net.names[app.name], "node", "--input-type=module", "-e", LANDING, link],
            capture_output=True, text=True, timeout=60,
            env={**os.environ, "NODE_EXTRA_CA_CERTS": self.authority.ca})
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()


# Runs the landing page's own script (fetched from the relay) against a stand-in document.
LANDING = """
import vm from 'node:vm';
const link = new URL(process.argv[1]);
const pageUrl = link.origin + link.pathname;
const page = await (await fetch(pageUrl)).text();
const src = /<script type="module" src="([^"]+)"/.exec(page)[1];
const code = await (await fetch(new URL(src, pageUrl))).text();
const els = { open: { href: '', hidden: false }, missing: { hidden: true } };
const location = { hash: link.hash, pathname: link.pathname, protocol: link.protocol, host: link.host };
vm.runInNewContext(code, { document: { getElementById: (id) => els[id] }, location, addEventListener() {} });
if (els.open.hidden) throw new Error('the landing page found no invite');
console.log(els.open.href);
"""


if __name__ == "__main__":
    unittest.main()
