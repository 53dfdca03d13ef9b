"""A desk copy large enough that the head's saves only add to it, stopped in the real app before
the copy was written whole again: the head sends signals, and the page is loaded again at once,
with the stored copy as those saves left it (the copy's value and the parts after it), as a
crash would leave it. The reopened console ends with the desk a full replay of the relay's
records gives, and once quiet the copy's own value holds all of it again. A damaged part ends
what the start reads there, and the relay gives the rest, to the same desk."""

import json

from journey import Journey
from test_fast_start import STATE, digests, node

RECORDS = 400

# Formatted with the number of signals and the trader's id as JSON: sends the signals one at a
# time, each waited for until applied here, then waits for the part the last save added.
SEND_AND_WAIT = """
const m = await import('/src/desk/live-ui.js');
const live = await import('/src/desk/live.js');
const key = 'lumora.log.' + m.port.state.channel;
let q = 0;
for (let i = 0; i < %d; i++) {
  const [id] = live.reserveItemIds(m.port.state.live, 1);
  ({ q } = await m.port.headSend({ t: 'send', signal: 'risk', items: [{ id, person: %s }] }));
  await m.port.applied(q);
}
const end = Date.now() + 1000;
const stored = () => Object.keys(localStorage).filter((k) => k.startsWith(key + '.')).length;
while (stored() === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 2));
return { parts: stored(), q, wholeLast: JSON.parse(localStorage.getItem(key)).proof.last };
"""

# Formatted with what to do to the store first: loads the page again at once, before the quiet
# time that writes the copy whole.
RELOAD = """
%s
location.reload();
return null;
"""


class CopyTail(Journey):
    relay_args = ("--rate", "100000", "--burst", "100000")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desk = node("make", cls.relay.url, "Tail desk", str(RECORDS))

    def key(self):
        return "lumora.log." + self.desk["channel"]

    def booted(self, app, last):
        app.wait_for(f"(async () => {{ const S = {STATE}; return !!S && !S.booting && S.live.last === {last}; }})()",
                     timeout=120, what=f"the console at record {last}")

    def whole(self, app, last):
        """Waits until the copy's own value holds every record up to `last`, with no parts."""
        app.wait_for(f"""(() => {{
            const k = {json.dumps(self.key())};
            const v = JSON.parse(localStorage.getItem(k) || 'null');
            return !!v && !!v.proof && v.proof.last === {last} &&
              !Object.keys(localStorage).some((x) => x.startsWith(k + '.'));
        }})()""", timeout=60, what=f"the copy written whole at record {last}")

    def same_as_full_replay(self, app):
        full = node("replay", self.relay.url, self.desk["code"], self.desk["head"]["publicKey"])
        page = app.js(f"const {{ freeze }} = await import('/src/desk/copy.js'); return freeze(({STATE}).live);",
                      timeout=60)
        self.assertEqual(page["last"], full["last"])
        self.assertEqual(digests(page), digests(full["live"]), "the live desk, field by field")
        return full["last"]

    def send_and_reload(self, head, person, n, damage="", first=None):
        """Sends n signals and loads the page again while the saves' parts are stored; `first`
        runs just before the reload. Should the copy be written whole first (a very slow
        machine), the reload starts from that instead, to the same desk."""
        got = head.js(SEND_AND_WAIT % (n, json.dumps(person)), timeout=120)
        self.assertGreater(got["parts"], 0, "the saves added parts")
        self.assertLess(got["wholeLast"], got["q"], "the copy's own value was not written again")
        if first:
            first()
        after = head.events()
        head.js(RELOAD % damage)
        head.wait_loaded("main", after, timeout=60)
        return got

    def test_a_reload_before_the_copy_is_written_whole_keeps_every_signal(self):
        desk = self.desk
        head = self.open_app("head")
        head.js(f"localStorage.setItem('lumora.heads', {json.dumps(json.dumps({desk['channel']: desk['head']}))});"
                " return null")
        head.open_page("#head=" + desk["channel"], timeout=60)
        self.booted(head, desk["last"])
        self.whole(head, desk["last"])
        self.assertGreater(len(head.js(f"return localStorage.getItem({json.dumps(self.key())})")), 64_000)
        person = desk["member"]["id"]

        # Reloaded with the relay down: what the start has, it has from the store.
        got = self.send_and_reload(head, person, 4, "", self.relay.stop)
        self.booted(head, got["q"])
        self.relay.start_again()
        self.same_as_full_replay(head)
        self.whole(head, got["q"])

        # Again, and the stored copy's second part damaged while the page was away: the start
        # reads up to it, and the relay gives the rest.
        got = self.send_and_reload(head, person, 4, f"localStorage.setItem({json.dumps(self.key() + '.2')}, '{{\"prev\":');")
        self.booted(head, got["q"])
        last = self.same_as_full_replay(head)
        self.whole(head, last)
        self.assertTrue(head.js("return !document.getElementById('sef').hidden"), "the head console")


if __name__ == "__main__":
    import unittest
    unittest.main()
