"""Notifications that page: a tag keeps one bubble per open signal meaning (each later one of the
tag replaces it by its id, even while the first is still unanswered) and closes it; urgent ones
are critical and never expire; actions are offered only where the service has them, and a
picked action reaches the page, or, for Show, brings the main window forward."""

import json

from harness import Session, WindowTest, wait_until


def notify(host, **args):
    return host.call("main", "notify", {"title": "Call me", "body": "From the head of desk", **args})


class Paging(WindowTest):
    def setUp(self):
        super().setUp()
        self.session.stop_desk_bus()
        self.session.start_desk_bus(caps=["body", "actions"])

    def notes(self, count):
        return wait_until(lambda: len(n := self.session.records_of("notify")) >= count and n,
                          what=f"{count} notifications")

    def test_urgent_tagged_replaced_and_closed(self):
        host = self.session.start()
        self.assertEqual(notify(host, tag="sig:call", urgent=True, actions="answer"), {"ok": None})
        first = self.notes(1)[0]
        self.assertEqual((first["hints"]["urgency"], first["timeout"], first["replaces"], first["keys"]),
                         ("0x02", 0, 0, ["seen", "done"]))
        self.assertEqual(notify(host, title="Call me (2)", tag="sig:call", urgent=True, actions="answer"), {"ok": None})
        second = self.notes(2)[1]
        self.assertEqual((second["summary"], second["replaces"], second["id"]), ("Call me (2)", first["id"], first["id"]))
        # another meaning is a bubble of its own; an untagged one too, normal and expiring
        notify(host, title="Go on the pending ticket", tag="sig:go")
        notify(host, title="plain")
        third, fourth = self.notes(4)[2:]
        self.assertEqual((third["replaces"], third["hints"]["urgency"], third["timeout"], third["keys"]),
                         (0, "0x01", -1, []))
        self.assertNotEqual(third["id"], first["id"])
        self.assertEqual(fourth["replaces"], 0)

        self.assertEqual(host.call("main", "notify_close", {"tag": "sig:call"}), {"ok": None})
        closed = wait_until(lambda: self.session.records_of("close"), what="the close")
        self.assertEqual([c["id"] for c in closed], [first["id"]])
        # closed: the tag's next one is a new bubble
        notify(host, tag="sig:call", urgent=True)
        self.assertEqual(self.notes(5)[4]["replaces"], 0)
        # a tag that shows nothing closes nothing
        host.call("main", "notify_close", {"tag": "sig:none"})
        self.assertEqual(len(self.session.records_of("close")), 1)

    def test_never_two_bubbles_while_the_first_is_unanswered(self):
        host = self.session.start()
        self.session.hold_notifications()
        for n in (1, 2, 3):
            host.js("main", "window.__lumoraShell.invoke('notify', %s); return null"
                    % json.dumps({"title": f"Call me ({n})", "body": "b", "tag": "sig:call"}))
        self.notes(1)
        self.session.release_notifications()
        sent = self.notes(2)
        # the second waited for the first's id; the third replaced the second while it waited
        self.assertEqual([(s["summary"], s["replaces"]) for s in sent],
                         [("Call me (1)", 0), ("Call me (3)", sent[0]["id"])])
        # and a close sent while one is in flight closes it once it is answered
        self.session.hold_notifications()
        host.js("main", "window.__lumoraShell.invoke('notify', %s);"
                        " window.__lumoraShell.invoke('notify_close', { tag: 'sig:call' }); return null"
                % json.dumps({"title": "Call me (4)", "body": "b", "tag": "sig:call"}))
        self.notes(3)
        self.session.release_notifications()
        closed = wait_until(lambda: self.session.records_of("close"), what="the close")
        self.assertEqual([c["id"] for c in closed], [sent[0]["id"]])

    def test_actions_reach_the_page_and_show_brings_the_window(self):
        host = self.session.start()
        host.js("main", "window.__acts = []; await window.__lumoraShell.listen('notify-action',"
                        " (p) => window.__acts.push(p)); return null")
        notify(host, tag="sig:call", actions="answer")
        note = self.notes(1)[0]
        self.session.invoke_action(note["id"], "seen")
        acts = wait_until(lambda: host.js("main", "return window.__acts").__len__() and
                          host.js("main", "return window.__acts"), what="the action on the page")
        self.assertEqual([json.loads(a) if isinstance(a, str) else a for a in acts],
                         [{"tag": "sig:call", "action": "seen"}])

        xid = host.xid("main")
        self.session.close_request(xid)
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsUnMapped", what="the window hidden")
        notify(host, title="Ana has not answered", tag="told:s1", actions="show")
        alert = self.notes(2)[1]
        self.assertEqual(alert["keys"], ["show"])
        self.session.invoke_action(alert["id"], "show")
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable", what="the console brought forward")

    def test_refused_arguments(self):
        host = self.session.start()
        for args, error in (({"tag": "a b"}, "The notification tag is not valid."),
                            ({"tag": "x" * 65}, "The notification tag is not valid."),
                            ({"tag": "t", "actions": "rm"}, "Unknown notification actions rm."),
                            ({"actions": "answer"}, "A notification with actions needs a tag.")):
            got = notify(host, **args)
            self.assertIn(error, got.get("error", ""), args)
        self.assertEqual(self.session.records_of("notify"), [])


class PagingWithoutActions(WindowTest):
    def test_no_actions_where_the_service_has_none(self):
        host = self.session.start()  # the recorder's capabilities: body only
        notify(host, tag="sig:call", urgent=True, actions="answer")
        sent = wait_until(lambda: self.session.records_of("notify"), what="a notification")
        self.assertEqual((sent[0]["keys"], sent[0]["hints"]["urgency"]), ([], "0x02"))
