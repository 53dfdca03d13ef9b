"""What the trading-day journeys share: a desk with a head copy and a trader copy on it."""

import json

LIVE_UI = "lumora://app/src/desk/live-ui.js"

HEAD_SENDS = """
    const m = await import('%s');
    const live = await import('lumora://app/src/desk/live.js');
    const [id] = live.reserveItemIds(m.port.state.live, 1);
    await m.port.headSend({ t: 'send', signal: %%s, items: [{ id, person: %%s }] });
    return id;
""" % LIVE_UI

SOUND = f"return (await import('{LIVE_UI}')).port.soundReport()"


def visible(selector):
    return f"document.querySelector({json.dumps(selector)}) && !document.querySelector({json.dumps(selector)}).hidden"


def open_desk(journey, caps=None):
    """A head copy with a desk "London FX" and a trader copy "Ana" (of Paris) on it, its
    notification service offering `caps`: (head, trader, the trader's id)."""
    head, trader = journey.open_app("head"), journey.open_app("trader", caps=caps)
    head.js("document.getElementById('kur-ad').value = 'London FX';"
            " document.getElementById('kur').requestSubmit(); return null")
    head.wait_for("location.hash.startsWith('#head=') && document.getElementById('davet-baglanti')"
                  " && document.getElementById('davet-baglanti').value", what="the console")
    invite = head.js("return document.getElementById('davet-baglanti').value")
    trader.js(f"location.hash = {json.dumps(invite[invite.index('#join='):])}; return null")
    trader.wait_for(visible("#kimlik"), what="the name form")
    trader.js("document.getElementById('kimlik-ad').value = 'Ana';"
              " document.getElementById('kimlik-yer').value = 'Paris';"
              " document.getElementById('kimlik-form').requestSubmit(); return null")
    head.wait_for(f"(async () => (await import('{LIVE_UI}')).port.state.live.desk.people.length === 1)()",
                  what="the trader's join on the head's desk")
    trader.wait_for("document.getElementById('trader-masa').textContent === 'London FX'",
                    what="the trader screen")
    person = head.js(f"return (await import('{LIVE_UI}')).port.state.live.desk.people[0].id")
    return head, trader, person
