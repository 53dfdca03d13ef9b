"""Taking a trader off the desk in the real app: the head's Remove button asks in the host's own
dialog, answered by real keys (Escape leaves the desk as it was, Return takes the trader off);
the console opens again on the new channel with its notice, and the trader who stays, on the
other copy, follows by itself. With LUMORA_SCREENSHOTS set, both windows are shot after the
move."""

import json
import os

from journey import Journey

LIVE_UI = "(await import('lumora://app/src/desk/live-ui.js'))"

# A second trader made with the page's key module in the trader's copy, its sealed join posted
# to the relay as its own screen would post it.
ONE_MORE = """
    const { code } = m.parseInvite(m.pastedInvite(%s));
    const desk = await m.deskKeys(code);
    const keys = await m.newMemberKeys();
    const id = '00000000000000b0';
    const env = await m.sealEvent(desk, { t: 'join', id, name: 'Ben', location: 'Paris', x: keys.box.publicKey }, null, keys.sign);
    const res = await fetch(TARVEL_RELAY + '?d=' + desk.channel, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(env), cache: 'no-store' });
    return [res.status, id];
"""


class TraderRemoval(Journey):
    def test_remove_asks_in_the_host_dialog_and_the_desk_moves(self):
        head, trader = self.open_app("head"), self.open_app("trader")

        head.js("document.getElementById('kur-ad').value = 'Oslo rates';"
                " document.querySelector('#kur button[type=submit]').click(); return null")
        head.wait_for(f"!document.getElementById('sef').hidden && {LIVE_UI}.port.state.live.boardAt !== null"
                      f" && !{LIVE_UI}.port.state.booting", what="the console on its new desk")
        link = head.js("return document.getElementById('davet-baglanti').value")
        old_channel = head.js(f"return {LIVE_UI}.port.state.channel")

        trader.open_page("#join=" + link.split("#join=", 1)[1])
        trader.wait_for("!document.getElementById('kimlik').hidden", what="the name form")
        trader.js("document.getElementById('kimlik-ad').value = 'Ana';"
                  " document.getElementById('kimlik-yer').value = 'London';"
                  " document.querySelector('#kimlik-form button[type=submit]').click(); return null")
        status, ben = trader.module("src/desk/kasa.js", ONE_MORE % json.dumps(link))
        self.assertEqual(status, 200)
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.filter((p) => p.box).length === 2", what="Ana and Ben on the desk")
        head.wait_for(f"!!document.querySelector('#yanit button[data-id=\"{ben}\"]')", what="Ben's Remove button")

        # Escape: nothing happens
        head.js(f"document.querySelector('#yanit button[data-id=\"{ben}\"]').click(); return null")
        dialog = head.question()
        self.assertEqual(dialog["title"], "Lumora")
        self.assertEqual(dialog["text"].split("\n")[:2], ["Take Ben off the desk?", ""])
        self.assertIn("The new key goes to 1 of the 1 other trader by itself.", dialog["text"])
        head.answer(dialog, "Escape")
        self.assertEqual(head.js("return location.hash"), "#head=" + old_channel)
        heads = head.js("return JSON.parse(localStorage.getItem('lumora.heads'))")
        self.assertNotIn("next", heads[old_channel])
        self.assertEqual(head.js(f"return {LIVE_UI}.port.state.live.removed.size"), 0)

        # The buttons say what they do, and Return keeps Ben: nothing undoes a removal
        head.js(f"document.querySelector('#yanit button[data-id=\"{ben}\"]').click(); return null")
        dialog = head.question()
        self.assertEqual([(b["answer"], b["label"], b["default"]) for b in dialog["buttons"]],
                         [("ok", "Take Ben off", False), ("cancel", "Keep Ben", True)])
        if self.shots:
            head.session.run(["import", "-window", str(dialog["xid"]), os.path.join(self.shots, "removal-dialog.png")])
        head.answer(dialog, "Return")
        self.assertEqual(head.js("return location.hash"), "#head=" + old_channel)
        self.assertEqual(head.js(f"return {LIVE_UI}.port.state.live.removed.size"), 0)

        # A real click on "Take Ben off": Ben is taken off and the console opens again on the
        # new channel
        head.js(f"document.querySelector('#yanit button[data-id=\"{ben}\"]').click(); return null")
        dialog = head.question()
        head.click_answer(dialog, "ok")
        new_hash = head.wait_for(f"location.hash !== '#head={old_channel}' && location.hash", timeout=40,
                                 what="the console on the new channel")
        new_channel = new_hash[len("#head="):]
        head.wait_for(f"{LIVE_UI}.port.state.channel === '{new_channel}' && !{LIVE_UI}.port.state.booting"
                      f" && {LIVE_UI}.port.state.live.boardAt !== null", what="the new channel caught up")
        notice = head.wait_for("/taken off the desk at/.test(document.getElementById('tasima').textContent)"
                               " && document.getElementById('tasima').textContent", what="the move notice")
        self.assertRegex(notice, r"^Ben was taken off the desk at \d\d:\d\d:\d\d and the desk moved to a new key\. ")
        self.assertIn("The new key went to 1 trader;", notice)
        heads = head.js("return JSON.parse(localStorage.getItem('lumora.heads'))")
        self.assertEqual(heads[old_channel]["movedTo"], new_channel)
        self.assertEqual(heads[new_channel]["from"], old_channel)

        # Ana's copy follows by itself and shows its note
        trader.wait_for(f"{LIVE_UI}.port.state.channel === '{new_channel}' && !{LIVE_UI}.port.state.booting", timeout=40,
                        what="Ana's screen on the new desk")
        trader.wait_for("!document.getElementById('trader-tasima').hidden", what="the moved-desk note")
        head.wait_for(f"{LIVE_UI}.port.state.live.desk.people.some((p) => p.name === 'Ana' && p.key)",
                      what="Ana's join on the new channel")
        if self.shots:
            head.screenshot(os.path.join(self.shots, "removal-head.png"))
            trader.screenshot(os.path.join(self.shots, "removal-trader.png"))

        # the old console address opens the new channel
        head.js(f"location.hash = '#head={old_channel}'; return null")
        head.wait_for(f"location.hash === '#head={new_channel}' && {LIVE_UI}.port.state.channel === '{new_channel}'",
                      what="the old console address leading on")
