"""The command channel under malformed calls: every one is answered with an error text, the
host keeps running, and the window's permissions hold whichever way the call is made."""

import unittest

from harness import WindowTest

BAD_MESSAGES = """
    const post = (m) => window.webkit.messageHandlers.lumora.postMessage(m);
    const cyclic = {}; cyclic.self = cyclic;
    const cases = {
      number: 5, text: 'invoke', nothing: null, array: [1, 2],
      noKind: { cmd: 'notify' },
      kindNotText: { kind: 7 },
      unknownKind: { kind: 'exec', cmd: 'ls' },
      cmdNotText: { kind: 'invoke', cmd: 5, args: {} },
      argsCyclic: { kind: 'invoke', cmd: 'notify', args: cyclic },
      argsText: { kind: 'invoke', cmd: 'notify', args: 'title' },
      argsNested: { kind: 'invoke', cmd: 'notify', args: { title: { deep: [[[1]]] }, body: 'b' } },
      bytesAsObject: { kind: 'invoke', cmd: 'save_file', args: { name: 'x', data: { __lumoraBytes: 'ab\\u0100' } } },
      bytesNotText: { kind: 'invoke', cmd: 'save_file', args: { name: 'x', data: { __lumoraBytes: 5 } } },
      emitNoLabel: { kind: 'emit', event: 'orb-state', payload: 1 },
      emitBadEvent: { kind: 'emit', label: 'main', event: 'x y"); alert(1); ("', payload: 1 },
      emitCyclic: { kind: 'emit', label: 'main', event: 'probe', payload: cyclic },
      listenNoEvent: { kind: 'listen' },
      hugeCommand: { kind: 'invoke', cmd: 'x'.repeat(1 << 20), args: {} },
    };
    const out = {};
    for (const [name, message] of Object.entries(cases)) {
      try { await post(message); out[name] = 'answered'; } catch (e) { out[name] = String(e.message || e); }
    }
    return out;
"""


class Channel(WindowTest):
    def test_malformed_calls_are_refused_with_a_text(self):
        host = self.session.start()
        got = host.js("main", BAD_MESSAGES)
        for name, answer in got.items():
            with self.subTest(name=name):
                self.assertNotEqual(answer, "answered")
                self.assertTrue(answer)
        self.assertEqual(got["argsText"], "The arguments of notify must be an object.")
        self.assertEqual(got["argsNested"], "The argument title of notify must be text.")
        self.assertEqual(got["bytesAsObject"],
                         "The argument data of save_file must be a list of byte values 0-255.")
        self.assertEqual(got["emitBadEvent"], "The event name is not valid.")
        self.assertTrue(host.alive())
        self.assertEqual(host.call("main", "show_main"), {"ok": None}, "still serving")
        self.assertEqual(self.session.records_of("notify"), [])

    def test_permissions_hold_without_the_page_interface(self):
        # A page that posts to the channel itself is still the orb window to the host.
        host = self.session.start()
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        got = host.js("orb", "try { await window.webkit.messageHandlers.lumora.postMessage("
                             "{ kind: 'invoke', cmd: 'notify', args: { title: 't', body: 'b' } }); return 'ran'; }"
                             " catch (e) { return e.message; }")
        self.assertEqual(got, "The command notify is not allowed in this window.")

    def test_the_page_interface_cannot_be_replaced(self):
        host = self.session.start()
        got = host.js("main", """
            const before = window.__lumoraShell;
            try { window.__lumoraShell = { invoke: () => 'fake' }; } catch (e) {}
            try { window.__lumoraShell.invoke = () => 'fake'; } catch (e) {}
            try { delete window.__lumoraShell; } catch (e) {}
            return [window.__lumoraShell === before, Object.isFrozen(window.__lumoraShell),
                    typeof window.__lumoraShell.invoke('show_main').then === 'function'];""")
        self.assertEqual(got, [True, True, True])


if __name__ == "__main__":
    unittest.main()
