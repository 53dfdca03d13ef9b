"""A full desk reopened in the real app from this copy's stored copy and the proof of its last
replay: 3,300 records with 50 traders on a real relay, caught up once by a trader's copy and
the head's copy (each holds the newest sealed, at most 3,000 and as many as its budget in the
store takes, and the older ones folded into its base,
among them sends whose answers are still held), then both pages loaded again. They take the desk from the proof without
opening the stored records, and end with the same live desk as a full replay of the relay's
records in node. A stored copy without its proof, or with a proof that does not match it, is
replayed in full, to the same desk."""

import hashlib
import json
import os
import re
import subprocess
import time

from journey import Journey

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "full_desk.mjs")
STATE = "(await import('/src/desk/live-ui.js')).port.state"
RECORDS = 3300
HELD = 3000
BUDGET = 1_500_000


def node(*args):
    done = subprocess.run(["node", TOOL, *args], capture_output=True, text=True, timeout=240,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"full_desk.mjs {args[0]} failed: {done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def digests(live):
    """A digest per field of a frozen live desk, key order aside: equal digests, equal desks."""
    return {k: hashlib.sha256(json.dumps(v, sort_keys=True).encode()).hexdigest()[:16]
            for k, v in live.items()}


class FastStart(Journey):
    # 3,000 posts in a row from one address.
    relay_args = ("--rate", "100000", "--burst", "100000")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desk = node("make", cls.relay.url, "Fast desk", str(RECORDS))

    def key(self):
        return "lumora.log." + self.desk["channel"]

    def relay_last(self):
        return self.relay.records(self.desk["channel"], after=10 ** 12)["last"]

    def open_desk(self, app, fragment):
        app.open_page(fragment, timeout=60)
        app.wait_for(f"(async () => {{ const S = {STATE}; return !!S && !S.booting && S.live.last > 0; }})()",
                     timeout=120, what="the first catch-up to end")

    def settle(self, *apps):
        """Waits until the relay stops taking records and every copy has applied and saved all
        of them; the highest record number."""
        end = time.monotonic() + 90
        while True:
            last = self.relay_last()
            done = [app.js(f"""
                const S = {STATE};
                const stored = JSON.parse(localStorage.getItem({json.dumps(self.key())}) || 'null');
                return S.live.last === {last} && !!stored && !!stored.proof && stored.proof.last === {last};""")
                    for app in apps]
            if all(done) and self.relay_last() == last:
                return last
            if time.monotonic() > end:
                raise AssertionError(f"copies did not settle at record {last}: {done}")
            time.sleep(0.2)

    def page_desk(self, app):
        return app.js(f"const {{ freeze }} = await import('/src/desk/copy.js');"
                      f" return freeze(({STATE}).live);", timeout=60)

    def opened_of_stored(self, app, stored_last):
        """How many of the held records that came from the stored copy this start opened, and
        how many of them are still held."""
        return app.js(f"""
            const S = {STATE};
            let held = 0, opened = 0;
            S.records.forEach((r, i) => {{
              if (r.q > {stored_last}) return;
              held += 1;
              if (S.opened[i] !== undefined) opened += 1;
            }});
            return [held, opened];""")

    def stored_summary(self, app):
        return app.js(f"""
            const text = localStorage.getItem({json.dumps(self.key())});
            const v = JSON.parse(text);
            return {{ records: v.records.length, last: v.records[v.records.length - 1].q,
                      proof: !!v.proof, base: v.base.last, chars: text.length }};""")

    def assert_same_as_full_replay(self, app, last):
        full = node("replay", self.relay.url, self.desk["code"], self.desk["head"]["publicKey"])
        self.assertEqual(full["last"], last)
        page = self.page_desk(app)
        self.assertEqual(page["last"], last, app.name)
        self.assertEqual(digests(page), digests(full["live"]), f"{app.name}: the live desk, field by field")

    def test_both_copies_reopen_from_the_proof_to_the_desk_a_full_replay_makes(self):
        desk = self.desk
        trader, head = self.open_app("trader"), self.open_app("head")
        trader.js(f"localStorage.setItem('lumora.member.{desk['channel']}', {json.dumps(json.dumps(desk['member']))});"
                  " return null")
        head.js(f"localStorage.setItem('lumora.heads', {json.dumps(json.dumps({desk['channel']: desk['head']}))});"
                " return null")
        views = {trader: "#join=" + desk["invite"], head: "#head=" + desk["channel"]}

        # Once caught up from the relay (every record opened and verified), each copy is stored
        # with its proof.
        for app, fragment in views.items():
            self.open_desk(app, fragment)
        last = self.settle(trader, head)
        self.assertGreaterEqual(last, desk["last"])
        stored = {}
        for app in (trader, head):
            stored[app] = self.stored_summary(app)
            held = stored[app]["records"]
            self.assertTrue(1000 < held <= HELD, f"{app.name}: {held} held")
            self.assertLessEqual(stored[app]["chars"], BUDGET, app.name)
            self.assertEqual((stored[app]["last"], stored[app]["proof"]), (last, True), app.name)
            self.assertEqual(stored[app]["base"], last - held, app.name)
            self.assertEqual(len(self.page_desk(app)["desk"]["people"]), desk["traders"], app.name)

        # Loaded again, each takes its desk from the proof: none of the stored records opened.
        for app, fragment in views.items():
            self.open_desk(app, fragment)
        # (A page loaded again cuts its old page's relay reads, which WebKit reports on the
        # console as refused; the reopened pages themselves must report nothing.)
        marks = {app: len(app.host.log) for app in (trader, head)}
        self.assertTrue(trader.js("return !document.getElementById('trader').hidden"), "the trader screen")
        self.assertTrue(head.js("return !document.getElementById('sef').hidden"), "the head console")
        for app in (trader, head):
            held, opened = self.opened_of_stored(app, stored[app]["last"])
            self.assertGreater(held, stored[app]["records"] - 10, app.name)
            self.assertEqual(opened, 0, f"{app.name}: a stored record was opened again")
        last = self.settle(trader, head)
        for app in (trader, head):
            self.assert_same_as_full_replay(app, last)
            errors = [line for line in app.host.log[marks[app]:] if re.search(r"CONSOLE (JS )?ERROR", line)]
            self.assertEqual(errors, [], f"{app.name}: errors on the page's console")

    def test_a_copy_without_a_proof_that_holds_is_replayed_in_full(self):
        desk = self.desk
        head = self.open_app("head")
        head.js(f"localStorage.setItem('lumora.heads', {json.dumps(json.dumps({desk['channel']: desk['head']}))});"
                " return null")
        fragment = "#head=" + desk["channel"]
        self.open_desk(head, fragment)
        self.settle(head)
        cases = [
            ("no proof", "delete v.proof;"),
            ("a proof of another desk", "v.proof.live.name = 'Not this desk'; v.proof.live.desk.people.pop();"),
            ("a proof of more records than it holds", "v.records.pop();"),
        ]
        for what, change in cases:
            with self.subTest(stored=what):
                head.js(f"""
                    const k = {json.dumps(self.key())};
                    const v = JSON.parse(localStorage.getItem(k));
                    {change}
                    localStorage.setItem(k, JSON.stringify(v));
                    return null;""")
                before = self.stored_summary(head)
                self.open_desk(head, fragment)
                held, opened = self.opened_of_stored(head, before["last"])
                self.assertEqual(opened, held, "every stored record opened and verified again")
                last = self.settle(head)
                self.assert_same_as_full_replay(head, last)
                self.assertEqual(self.page_desk(head)["name"], "Fast desk")


if __name__ == "__main__":
    import unittest
    unittest.main()
