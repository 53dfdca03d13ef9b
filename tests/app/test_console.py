"""The head console in the real app: a head starts a desk, one trader joins from another copy
and five more as sealed joins posted to the relay, the head sends by real keys, every trader's status
is in view in WebKitGTK's fonts, an urgent signal goes unanswered until its row turns red,
and "Download Excel" through the real save dialog writes a workbook LibreOffice opens. With
LUMORA_SCREENSHOTS set, the console is shot with its traders, an armed signal, the red row and a
full log."""

import csv
import json
import os
import subprocess
import tempfile

from journey import Journey, wait_until

LIVE_UI = "(await import('lumora://app/src/desk/live-ui.js'))"


def ticked(expression):
    """One run of the console's part of the page clock, then a look at the page."""
    return f"({LIVE_UI}.port.tick(), {expression})"

# Five traders made with the page's key module in the trader's copy, their sealed joins posted
# to the relay as their own screens would post them; their keys stay in that page for answers.
MORE_TRADERS = """
    const { code } = m.parseInvite(m.pastedInvite(%s));
    const desk = await m.deskKeys(code);
    window.__desk = desk;
    window.__traders = [];
    const post = async (env) => {
      const res = await fetch(TARVEL_RELAY + '?d=' + desk.channel, {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(env), cache: 'no-store' });
      return res.status;
    };
    window.__post = post;
    const out = [];
    for (const [i, [name, location]] of %s.entries()) {
      const keys = await m.newMemberKeys();
      const id = (0xa0 + i).toString(16).padStart(16, '0');
      window.__traders.push({ id, sign: keys.sign });
      out.push(await post(await m.sealEvent(desk, { t: 'join', id, name, location, x: keys.box.publicKey }, null, keys.sign)));
    }
    return out;
"""

# How the console lies in the window, read in the page by the same probe the browser test uses.
with open(os.path.join(os.path.dirname(__file__), "..", "support", "console-layout.js"), encoding="utf-8") as f:
    LAYOUT = f.read().replace("export function", "function") + "\nreturn consoleLayout();"

# Trader n of those answers an item.
ANSWER = """
    const t = window.__traders[%d];
    const env = await m.sealEvent(window.__desk, { t: 'mark', item: %s, state: %s, by: t.id }, null, t.sign);
    return window.__post(env);
"""


class HeadConsole(Journey):
    def shoot(self, app, name):
        if self.shots:
            # the pointer away from the tiles, so none shows as hovered, and a frame drawn since
            app.session.run(["xdotool", "mousemove", "0", "0"])
            app.wait_for("!document.querySelector('.hedef:hover')", what="no tile under the pointer")
            app.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null")
            app.screenshot(os.path.join(self.shots, f"console-{name}.png"))

    def items(self, head):
        return head.js(f"return {LIVE_UI}.port.state.live.desk.items.map((i) => [i.id, i.signal, i.person])")

    def test_sends_by_key_sees_answers_and_the_red_row_and_saves_the_workbook(self):
        head, trader = self.open_app("head"), self.open_app("trader")

        # the head starts a desk
        head.js("document.getElementById('kur-ad').value = 'London FX';"
                " document.querySelector('#kur button[type=submit]').click(); return null")
        head.wait_for(f"!document.getElementById('sef').hidden && {LIVE_UI}.port.state.live.boardAt !== null"
                      f" && !{LIVE_UI}.port.state.booting", what="the console on its new desk")
        self.assertEqual(head.js("return document.title"), "London FX · Lumora")
        link = head.js("return document.getElementById('davet-baglanti').value")

        # one trader joins from the other copy by the link, five more by sealed joins
        trader.open_page("#join=" + link.split("#join=", 1)[1])
        trader.wait_for("!document.getElementById('kimlik').hidden", what="the name form")
        trader.js("document.getElementById('kimlik-ad').value = 'Ana';"
                  " document.getElementById('kimlik-yer').value = 'London';"
                  " document.querySelector('#kimlik-form button[type=submit]').click(); return null")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.length === 1", what="Ana on the desk")
        more = [["Ben", "Paris"], ["Chloe", "London"], ["Dev", "Tokyo"], ["Eli", "Paris"], ["Fay", "London"]]
        self.assertEqual(trader.module("src/desk/kasa.js", MORE_TRADERS % (json.dumps(link), json.dumps(more))),
                         [200] * 5)
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.length === 6", what="six traders on the desk")
        head.wait_for("document.querySelectorAll('#kisiler .hedef').length === 6", what="six tiles")
        self.assertEqual(head.js("return [...document.querySelectorAll('#kisiler kbd')].map((k) => k.textContent)"),
                         list("QWERTY"))

        # real keys: 3 then A sends to everyone; Ana's own screen has it
        head.key("3", "a")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.items.length === 6", what="a signal to everyone")
        head.wait_for("document.getElementById('duyuru').textContent === "
                      "'Go on the pending ticket sent to Ana, Ben, Chloe, Dev, Eli, Fay.'", what="the announcement")
        trader.wait_for(f"((S) => S.live.desk.items.some((i) => i.person === S.member.id))({LIVE_UI}.port.state)",
                        what="the signal on Ana's screen")
        ben_item = next(i[0] for i in self.items(head) if i[2] == "00000000000000a0")
        for state in ("delivered", "seen", "done"):
            self.assertEqual(trader.module("src/desk/kasa.js", ANSWER % (0, json.dumps(ben_item), json.dumps(state))), 200)

        # an urgent signal to Chloe by her key, left unanswered
        head.key("1", "e")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.items.length === 7", what="Cut risk now to Chloe")
        sent = head.js(f"return {LIVE_UI}.port.state.live.desk.items[6].times.sent")

        # more signals that do not ring, for a full log: 4 to London (S), 4 to everyone,
        # 3 to Paris (D), 3 to Ana, then 4 to Fay and Enter for the same again
        head.key("4", "s", "a", "3", "d", "q")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.items.length === 19", what="the rest of the signals")
        head.key("4", "y", "Return")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.items.length === 21", what="Enter repeating the last send")
        self.assertEqual(head.js("return [...document.querySelectorAll('#gonder-kayip p')].length"), 0)

        # the answers grid and the log as the page clock draws them
        head.wait_for(ticked("document.querySelectorAll('#yanit tbody tr').length === 6"), what="the grid")
        ben = head.wait_for(ticked("[...document.querySelectorAll('#yanit tbody tr')]"
                                   ".find((r) => r.querySelector('.ad-metin').textContent === 'Ben')?.cells[9].textContent"),
                           what="Ben's row")
        self.assertRegex(ben, r"^\d+\.\d s$", "Ben's time to done")
        # in WebKitGTK's own fonts, at the default size, every column shows beside the send card,
        # every trader's status is in view and every Remove takes a click
        got = head.js(LAYOUT)
        self.assertEqual({k: got[k] for k in ("width", "height", "sideBySide", "status", "remove", "overlap")},
                         {"width": 1180, "height": 820, "sideBySide": True, "status": [], "remove": [], "overlap": []})
        self.assertEqual((got["overflow"] <= 0, got["pageOverflow"] <= 0), (True, True), got)
        self.shoot(head, "1180")
        head.wait_for(ticked("document.querySelectorAll('#kayit tbody tr').length === 20"), what="the log")
        self.assertEqual(head.js("return document.getElementById('kayit-daha').textContent"),
                         "Showing the latest 20 of 21. The downloads have every signal.")

        # "Download Excel" through the real save dialog
        head.js("document.getElementById('download-xlsx').click(); return null")
        chooser = wait_until(lambda: next((w for w in head.host.windows()["toplevels"]
                                           if w["type"] == "GtkFileChooserDialog" and w["visible"]), None),
                             what="the save dialog")
        self.assertRegex(chooser["currentName"], r"^lumora-log-london-fx-\d{4}-\d\d-\d\d\.xlsx$")
        head.session.run(["xdotool", "windowfocus", "--sync", str(chooser["xid"])])
        head.session.run(["xdotool", "key", "Return"])
        path = os.path.join(head.session.home, chooser["currentName"])
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what="the workbook on disk")
        with tempfile.TemporaryDirectory() as tmp:
            done = subprocess.run(["libreoffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless",
                                   "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", tmp, path],
                                  capture_output=True, text=True, timeout=180)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with open(os.path.join(tmp, chooser["currentName"][:-5] + ".csv"), newline="", encoding="utf-8") as f:
                rows = list(csv.reader(f))
        self.assertEqual(rows[0][:3], ["Signal ID", "Key", "Meaning"])
        self.assertEqual(len(rows), 22)
        self.assertEqual(sorted(r[0] for r in rows[1:]), sorted(i[0] for i in self.items(head)))
        done_row = next(r for r in rows if r[0] == ben_item)
        self.assertEqual((done_row[4], done_row[13]), ("Ben", "done"))

        # at 1024x768 still side by side, the grid whole or scrolling with trader and status at the left
        head.session.run(["xdotool", "windowsize", str(head.xid()), "1024", "768"])
        head.wait_for("innerWidth === 1024 && innerHeight === 768", what="the window at 1024x768")
        got = head.js(LAYOUT)
        self.assertEqual({k: got[k] for k in ("sideBySide", "status", "remove", "overlap", "trader")},
                         {"sideBySide": True, "status": [], "remove": [], "overlap": [], "trader": []})
        self.assertLessEqual(got["pageOverflow"], 0, got)
        self.shoot(head, "1024")

        # the grid in join order, scrolled out of view but for its last lines: when Chloe's row
        # turns red a line says so, and its Show brings the row into view
        head.js("const s = document.getElementById('yanit-sira'); s.value = 'join';"
                " s.dispatchEvent(new Event('change')); return null")
        head.js("window.scrollTo(0, document.getElementById('yanit').getBoundingClientRect().bottom"
                " + window.scrollY - 60); return null")
        head.wait_for(f"Date.now() >= {sent} + 20000 && " +
                      ticked("!document.getElementById('yanit-kirmizi').hidden"), timeout=45,
                      what="the line for Chloe's row turning red")
        self.assertEqual(head.js("return document.getElementById('yanit-kirmizi').textContent"),
                         "Chloe has not answered Cut risk now. Show")
        line_box = head.js("const r = document.getElementById('yanit-kirmizi').getBoundingClientRect();"
                           " return [r.top, r.bottom]")
        self.assertTrue(0 < line_box[0] and line_box[1] < 768, line_box)
        self.shoot(head, "red-line")
        in_view = ("(() => { const r = document.querySelector('#yanit tr.kotu').getBoundingClientRect();"
                   " return r.top >= document.querySelector('header').getBoundingClientRect().bottom"
                   " && r.bottom <= innerHeight; })()")
        self.assertFalse(head.js(f"return {in_view}"))
        head.js("document.querySelector('#yanit-kirmizi button').click(); return null")
        head.wait_for(in_view, what="Chloe's row in view")
        head.wait_for(ticked("document.getElementById('yanit-kirmizi').hidden"), what="the line gone")
        head.session.run(["xdotool", "windowsize", str(head.xid()), "1180", "820"])
        head.wait_for("innerWidth === 1180", what="the window at 1180x820 again")

        # an armed signal, the red row once Chloe has not seen hers for 20 s, and the full log
        head.key("3")
        head.wait_for(ticked("[...document.querySelectorAll('#yanit tr.kotu')]"
                             ".map((r) => r.querySelector('.ad-metin').textContent).join() === 'Chloe'"),
                      what="Chloe's row red")
        self.assertEqual(head.js("return document.querySelector('#yanit tr.kotu .d-durum').textContent"),
                         "Not answering")
        self.assertEqual(head.js("return document.getElementById('silahli').textContent"),
                         "Go on the pending ticket: now pick who gets it.")
        head.js("window.scrollTo(0, 0); return null")
        self.shoot(head, "traders-armed-red")
        head.js("window.scrollTo(0, document.querySelector('.kayitlar').getBoundingClientRect().top"
                " + window.scrollY - 70); return null")
        self.shoot(head, "log")
