"""A desk that one trader tries to fill, in the real app. Padded answers from one trader do not
fill the copies' stores: the head still takes that trader off through the console's Remove
button, the console opens again on the new channel, and the trader who stays follows. A trader
joining a desk that already has 50 is told so, and the head's grid counts the refusal. With
LUMORA_SCREENSHOTS set, the windows are shot at the end of each test."""

import json
import os

from journey import Journey

LIVE_UI = "(await import('lumora://app/src/desk/live-ui.js'))"

# Signed joins for a desk, made with the page's key module and posted as their screens would;
# the keys stay in the page (window.__extra) for what they post later.
JOINS = """
    const { code } = m.parseInvite(m.pastedInvite(%s));
    const desk = await m.deskKeys(code);
    const names = %s;
    window.__extra = window.__extra || {};
    const post = async (env) => (await fetch(TARVEL_RELAY + '?d=' + desk.channel, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(env), cache: 'no-store' })).status;
    const out = [];
    for (const name of names) {
      const keys = await m.newMemberKeys();
      const id = m.newTraderId();
      window.__extra[name] = { id, keys, desk, post };
      out.push([await post(await m.sealEvent(desk, { t: 'join', id, name, location: 'Paris', x: keys.box.publicKey }, null, keys.sign)), id]);
    }
    return out;
"""

# Padded answers from one of those traders: `n` of them, each sealed to about `chars` characters.
FLOOD = """
    const { id, keys, desk, post } = window.__extra[%s];
    const pad = 'x'.repeat(Math.floor(%d * 0.75) - 400);
    const codes = [];
    for (let i = 0; i < %d; i++) {
      codes.push(await post(await m.sealEvent(desk, { t: 'mark', item: 's1', by: id, state: 'seen', pad }, null, keys.sign)));
    }
    return codes;
"""


class DeskRoom(Journey):
    # A relay that takes bigger bodies than the default relay: the page must cope.
    relay_args = ("--max-body", "65536", "--rate", "100000", "--burst", "100000")

    def start_desk(self, head):
        head.js("document.getElementById('kur-ad').value = 'Oslo rates';"
                " document.querySelector('#kur button[type=submit]').click(); return null")
        head.wait_for(f"!document.getElementById('sef').hidden && {LIVE_UI}.port.state.live.boardAt !== null"
                      f" && !{LIVE_UI}.port.state.booting", what="the console on its new desk")
        return head.js("return document.getElementById('davet-baglanti').value")

    def join_on_screen(self, trader, link, name):
        trader.open_page("#join=" + link.split("#join=", 1)[1])
        trader.wait_for("!document.getElementById('kimlik').hidden", what="the name form")
        trader.js(f"document.getElementById('kimlik-ad').value = {json.dumps(name)};"
                  " document.getElementById('kimlik-yer').value = 'London';"
                  " document.querySelector('#kimlik-form button[type=submit]').click(); return null")

    def test_a_flood_of_padded_answers_leaves_room_to_take_its_sender_off(self):
        head, trader = self.open_app("head"), self.open_app("trader")
        link = self.start_desk(head)
        old_channel = head.js(f"return {LIVE_UI}.port.state.channel")
        self.join_on_screen(trader, link, "Ana")
        [[status, mallory]] = trader.module("src/desk/kasa.js", JOINS % (json.dumps(link), json.dumps(["Mallory"])))
        self.assertEqual(status, 200)
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.filter((p) => p.box).length === 2", what="Ana and Mallory on the desk")

        # Answers short enough to count, that would fill the store, then ones longer than any
        # event this app makes.
        codes = trader.module("src/desk/kasa.js", FLOOD % (json.dumps("Mallory"), 38 * 1024, 120), timeout=300)
        codes += trader.module("src/desk/kasa.js", FLOOD % (json.dumps("Mallory"), 48 * 1024, 83), timeout=300)
        self.assertEqual(set(codes), {200})
        last = self.relay.records(old_channel, after=10 ** 12)["last"]
        key = json.dumps("lumora.log." + old_channel)
        for app in (head, trader):
            app.wait_for(f"(async () => {{ const S = {LIVE_UI}.port.state; const v = JSON.parse(localStorage.getItem({key}) || 'null');"
                         f" return S.live.last === {last} && !!v && v.records.at(-1).q === {last}; }})()",
                         timeout=180, what=f"{app.name}'s copy caught up and saved")
            size = app.js(f"return localStorage.getItem({key}).length")
            self.assertLessEqual(size, 1_500_000, f"{app.name}'s copy keeps to its budget")

        head.js(f"document.querySelector('#yanit button[data-id=\"{mallory}\"]').click(); return null")
        dialog = head.question()
        self.assertRegex(dialog["text"], r"\nIt goes to: Ana \(joined \d\d:\d\d:\d\d\)\.\n")
        head.click_answer(dialog, "ok")
        new_hash = head.wait_for(f"location.hash !== '#head={old_channel}' && location.hash", timeout=60,
                                 what="the console on the new channel")
        new_channel = new_hash[len("#head="):]
        notice = head.wait_for("/taken off the desk at/.test(document.getElementById('tasima').textContent)"
                               " && document.getElementById('tasima').textContent", what="the move notice")
        self.assertRegex(notice, r"^Mallory was taken off the desk at ")
        self.assertRegex(notice, r"It went to: Ana \(joined \d\d:\d\d:\d\d\)\. ")
        trader.wait_for(f"{LIVE_UI}.port.state.channel === '{new_channel}' && !{LIVE_UI}.port.state.booting", timeout=60,
                        what="Ana's screen on the new desk")
        if self.shots:
            head.js("document.getElementById('tasima').scrollIntoView({ block: 'center' }); return null")
            head.screenshot(os.path.join(self.shots, "room-head.png"))
            trader.screenshot(os.path.join(self.shots, "room-trader.png"))

    def test_a_trader_joining_a_full_desk_is_told_and_the_head_counts_it(self):
        head, late = self.open_app("head"), self.open_app("late")
        link = self.start_desk(head)
        names = [f"T{i:02d}" for i in range(50)]
        joined = head.module("src/desk/kasa.js", JOINS % (json.dumps(link), json.dumps(names)), timeout=120)
        self.assertEqual({s for s, _ in joined}, {200})
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.length === 50", timeout=60, what="50 traders on the desk")

        self.join_on_screen(late, link, "Late")
        sentence = ("This desk is full: it already has 50 traders. Ask your head of desk to take someone "
                    "off first.")
        late.wait_for(f"document.getElementById('trader-hata').textContent === {json.dumps(sentence)}"
                      " && !document.getElementById('trader-hata').hidden", timeout=40,
                      what="the full-desk sentence on the joining screen")
        note = head.wait_for("!document.getElementById('dolu').hidden && document.getElementById('dolu').textContent",
                             timeout=40, what="the head's note on refused joins")
        self.assertEqual(note, "Refused joins: 1 (desk full)")
        # Reloaded, the screen says so again and posts no join.
        posted = self.relay.records(head.js(f"return {LIVE_UI}.port.state.channel"), after=10 ** 12)["last"]
        late.open_page("#join=" + link.split("#join=", 1)[1])
        late.wait_for(f"document.getElementById('trader-hata').textContent === {json.dumps(sentence)}", timeout=40,
                      what="the sentence after a reload")
        self.assertEqual(self.relay.records(head.js(f"return {LIVE_UI}.port.state.channel"), after=10 ** 12)["last"], posted)
        self.assertEqual(head.js("return document.getElementById('dolu').textContent"), "Refused joins: 1 (desk full)")
        if self.shots:
            head.js("document.getElementById('dolu').scrollIntoView({ block: 'center' }); return null")
            head.screenshot(os.path.join(self.shots, "full-head.png"))
            late.screenshot(os.path.join(self.shots, "full-late.png"))
