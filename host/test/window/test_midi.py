"""The MIDI commands' refusals in the real host: only the main window may open MIDI or send to
a controller, a malformed message from the page is refused with its sentence before anything is
sent, and a computer with neither the ALSA sequencer nor a JACK server answers that it has no
MIDI facility (the panel then says MIDI is not available)."""

import os
import secrets
import unittest

from harness import WindowTest


class MidiCommands(WindowTest):
    def host(self):
        # A JACK server name nobody runs, so no server of the machine is found.
        self.session.env["JACK_DEFAULT_SERVER"] = "lumora-none-" + secrets.token_hex(4)
        return self.session.start()

    def test_only_the_main_window_reaches_midi(self):
        host = self.host()
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        for cmd, args in [("midi_open", {}), ("midi_send", {"port": "Box", "data": [0x90, 36, 127]})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(host.call("orb", cmd, args)["message"],
                                 f"The command {cmd} is not allowed in this window.")

    def test_malformed_messages_are_refused_before_anything_is_sent(self):
        host = self.host()
        cases = [
            ([], "A MIDI message is 1 to 3 bytes."),
            ([0x90, 36, 127, 1], "A MIDI message is 1 to 3 bytes."),
            ([0xF0, 0x7E, 0x7F, 0xF7], "A MIDI message is 1 to 3 bytes."),
            ([0xF0, 1, 0xF7], "System-exclusive messages are not sent."),
            ([0x90, 0x90, 1], "A MIDI data byte is below 128."),
            ([36, 1], "A MIDI message starts with a status byte."),
            ([0x90, 36], "A MIDI message with status 0x90 is 3 bytes."),
            ([1, 300], "The argument data of midi_send must be a list of byte values 0-255."),
        ]
        for data, error in cases:
            with self.subTest(data=data):
                self.assertEqual(host.call("main", "midi_send", {"port": "Box", "data": data})
                                 ["message"], error)
        # A whole message before MIDI was opened has nowhere to go.
        self.assertEqual(host.call("main", "midi_send", {"port": "Box", "data": [0x90, 36, 127]})
                         ["message"], "MIDI is not open.")
        self.assertTrue(host.alive())

    @unittest.skipIf(os.path.exists("/dev/snd/seq"), "this computer has an ALSA sequencer")
    def test_without_alsa_or_jack_there_is_no_midi_facility(self):
        host = self.host()
        self.assertEqual(host.call("main", "midi_open"), {"ok": None})
        # Asked again (a server may have started since), the answer is the same.
        self.assertEqual(host.call("main", "midi_open"), {"ok": None})
        got = host.js("main", """
            try { await window.tarvelDesktop.requestMIDIAccess({ sysex: false }); return 'granted'; }
            catch (e) { return e.name; }""")
        self.assertEqual(got, "NotSupportedError")
        got = host.js("main", """
            try { await window.tarvelDesktop.requestMIDIAccess({ sysex: true }); return 'granted'; }
            catch (e) { return e.name; }""")
        self.assertEqual(got, "NotAllowedError")
        self.assertEqual(host.call("main", "midi_send", {"port": "Box", "data": [0x90, 36, 127]})
                         ["message"], "No MIDI output port is named Box.")


if __name__ == "__main__":
    unittest.main()
