"""A head starts a desk in one copy of the app and a trader joins it from another, as people do
it: the desk name typed, the invite link copied with the panel's button and pasted into the
other copy from the display's clipboard, the trader's name typed. The join crosses the relay
and reaches the head's desk, which proves in WebKitGTK the key making, sealing and signing,
the page's policy towards the relay, CORS and the relay's event stream."""

import json
import os
import re

from journey import Journey

# The page state of the running page, read through the page's own entry module.
STATE = "(await import('/src/desk/live-ui.js')).port.state"


def visible(selector):
    return f"(() => {{ const e = document.querySelector({json.dumps(selector)});" \
           " return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0; })()"


class StartAndJoin(Journey):
    def shot(self, app, name):
        """A picture of the copy's window at this step, kept when LUMORA_SCREENSHOTS is set."""
        if self.shots:
            app.screenshot(os.path.join(self.shots, f"{name}.png"))

    def state(self, app, expression):
        """A value read from the page state `S` of a copy's running page."""
        return app.js(f"const S = {STATE}; return ({expression});")

    def test_a_desk_started_by_typing_is_joined_by_the_copied_link(self):
        head, trader = self.open_app("head"), self.open_app("trader")

        # The head types the desk's name into the start view and presses Enter.
        head.wait_for(visible("#baslangic"), what="the start view")
        self.assertEqual(head.js("return document.title"), "Lumora · Tarvel")
        self.assertFalse(head.js(f"return {visible('#masalarim')}"), "no desks listed yet")
        head.js("document.getElementById('kur-ad').focus(); return null")
        head.type("London FX  ")
        head.wait_for("document.getElementById('kur-ad').value === 'London FX  '",
                      what="the typed desk name")
        self.shot(head, "start-view")
        head.key("Return")

        hash_ = head.wait_for("/^#head=[0-9a-f]{32}$/.test(location.hash) && location.hash",
                              timeout=30, what="the console's address")
        channel = hash_[len("#head="):]
        head.wait_for(visible("#sef"), what="the head console")
        head.wait_for(f"(async () => {{ const S = {STATE}; return !!S && S.link.state === 'live'"
                      " && S.live.boardAt !== null && !S.booting; })()", timeout=30,
                      what="the console live on its desk with its board")
        self.assertEqual(head.js("return [document.getElementById('sef-masa').textContent,"
                                 " document.title]"), ["London FX", "London FX · Lumora"])
        entry = head.js("return JSON.parse(localStorage.getItem('lumora.heads'))")[channel]
        self.assertEqual(entry["name"], "London FX")
        board = self.relay.records(channel)
        self.assertEqual(board["last"], 1, "the start form posted the board once")

        # The invite panel shows the link; "Copy link" is pressed with a real key.
        head.js("document.getElementById('davet-ac').click(); return null")
        head.wait_for(visible("#davet"), what="the invite panel")
        link = head.js("return document.getElementById('davet-baglanti').value")
        self.assertRegex(link, r"^https?://[^/]+/lab/desk-live#join=LMR1[0-9a-f]{64}\.[A-Za-z0-9_-]{80,100}$")
        self.assertTrue(link.endswith("#join=" + entry["code"] + "." + entry["publicKey"]))
        self.shot(head, "invite-panel")
        head.js("document.getElementById('davet-kopyala').focus(); return null")
        head.key("space")
        head.wait_for("document.getElementById('davet-kopyala').textContent === 'Copied'",
                      what="the copy button to say Copied")
        self.assertEqual(head.clipboard(), link, "the link is on the display's clipboard")

        # The trader pastes it into the join form with ctrl+v and joins.
        trader.wait_for(visible("#katil-baglanti"), what="the trader's start view")
        trader.js("document.getElementById('katil-baglanti').focus(); return null")
        trader.key("ctrl+v")
        self.assertEqual(trader.wait_for("document.getElementById('katil-baglanti').value",
                                         what="the pasted link"), link)
        trader.key("Return")
        trader.wait_for(visible("#kimlik"), timeout=30, what="the name form")
        self.assertTrue(trader.js("return location.hash").startswith("#join=LMR1"))
        self.assertEqual(trader.js("return [document.getElementById('kimlik-masa').textContent,"
                                   " document.activeElement && document.activeElement.id]"),
                         ["Join the desk", "kimlik-ad"])
        trader.type("Ana")
        trader.wait_for("document.getElementById('kimlik-ad').value === 'Ana'", what="the typed name")
        self.shot(trader, "name-form")
        trader.key("Return")

        trader.wait_for(visible("#trader"), timeout=30, what="the trader screen")
        member = trader.js(f"return JSON.parse(localStorage.getItem('lumora.member.{channel}'))")
        self.assertEqual((member["name"], member["location"]), ("Ana", "Desk"))
        self.assertRegex(member["id"], r"^[0-9a-f]{16}$")

        # The join reaches the head's desk over the relay, signed with the trader's own key.
        head.wait_for(f"(async () => ({STATE}).live.desk.people.length === 1)()", timeout=30,
                      what="the trader on the head's desk")
        people = self.state(head, "S.live.desk.people.map((p) => [p.id, p.name, p.location, p.key])")
        self.assertEqual(people, [[member["id"], "Ana", "Desk", member["sign"]["publicKey"]]])
        trader.wait_for(f"(async () => {{ const S = {STATE}; return S.live.name === 'London FX'"
                        " && S.live.desk.people.length === 1; })()", timeout=30,
                        what="the trader's own copy of the desk")
        self.assertEqual(trader.js("return document.title"), "London FX · Lumora")
        joins = [r for r in self.relay.records(channel)["records"] if r["q"] > 1]
        self.assertEqual(len(joins), 1, "one join posted")
        for app in (head, trader):
            # The page's console goes to the test build's output: no error on either page.
            errors = [line for line in app.host.log if re.search(r"CONSOLE (JS )?ERROR", line)]
            self.assertEqual(errors, [], app.name)


if __name__ == "__main__":
    import unittest
    unittest.main()
