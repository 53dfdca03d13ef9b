"""A relay that goes away in the real app: with the relay stopped, the trader screen, the orb
window and the tray read not connected and the head's Connected column reads Unknown; the
engine's words are never shown; once the relay is back everything recovers with no stale error
line and the join that could not go is posted. (A module of its own: the listener's back-off
after a long outage can take a good part of a minute.)"""

from journey import Journey, wait_until

from day import LIVE_UI, open_desk, visible

# The listener's waits grow to two minutes; recovery is awaited that long and a little more.
RECOVERY = 150


class LostLink(Journey):
    def test_a_stopped_relay_is_seen_and_recovered_from(self):
        head, trader, person = open_desk(self)
        trader.wait_loaded("orb")
        connected = ("(() => { const t = document.getElementById('yanit'); if (!t) return null;"
                     " const h = [...t.querySelectorAll('th')].map((x) => x.textContent).indexOf('Connected');"
                     " const r = t.querySelector('tbody tr'); return r ? r.children[h].textContent : null; })()")
        head.wait_for(connected + " === 'Online'", what="the trader online at the head")

        self.relay.stop()
        self.addCleanup(lambda: self.relay.proc.poll() is None or self.relay.start_again())
        # A copy started while the relay is away: its catch-up and its join get no answer.
        trader.relaunch()
        lost = trader.wait_for(visible("#kopuk") + " && document.getElementById('kopuk').textContent",
                               timeout=40, what="the trader screen saying it is not connected")
        self.assertRegex(lost, r"^Not connected to the relay since \d\d:\d\d\. Signals sent meanwhile"
                               r" arrive when the link is back\.$")
        since = lost[len("Not connected to the relay since "):][:5]
        self.assertEqual(trader.js("return document.getElementById('trader-hata').textContent"),
                         "The relay did not answer.", "the engine's own words are never shown")
        self.assertTrue(trader.js("return document.getElementById('orb').classList.contains('kopuk')"))
        trader.wait_for("document.getElementById('orb').className.includes('offline')", window="orb",
                        what="the orb window's not-connected look")
        self.assertEqual(trader.js("return document.getElementById('orb').title", window="orb"),
                         f"Not connected since {since}")
        tray = wait_until(lambda: (t := trader.tray()).get("IconName") == "lumora-offline" and t,
                          timeout=20, what="the tray not connected")
        self.assertEqual(tray["Title"], f"Not connected since {since}")
        head.wait_for(connected + " === 'Unknown'", timeout=40, what="Unknown in the head's Connected column")

        self.relay.start_again()
        trader.wait_for("document.getElementById('kopuk').hidden && document.getElementById('trader-hata').hidden",
                        timeout=RECOVERY, what="the trader screen connected again with no stale error")
        trader.wait_for("!document.getElementById('orb').className.includes('offline')", window="orb",
                        what="the orb window lit normally again")
        wait_until(lambda: trader.tray().get("IconName") != "lumora-offline", timeout=RECOVERY,
                   what="the tray connected again")
        head.wait_for(connected + " === 'Online'", timeout=RECOVERY, what="the trader online again at the head")
        # The join that could not go while the relay was away went once it was back.
        joins = [r for r in self.relay.records(trader.js("return (await import('%s')).port.state.channel" % LIVE_UI))["records"]]
        self.assertGreaterEqual(len(joins), 3, "board, first join, and the join after the outage")

