"""Files at rest: the data folder holding the local store (the head's private key, every desk
code) and the files the page saves are the user's alone, whatever the umask the app starts
with (the harness runs with the usual 022)."""

import json
import os
import stat

from harness import WindowTest, wait_until


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def umask_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Umask:"):
                return int(line.split()[1], 8)
    return None


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


class DataFolder(WindowTest):
    def test_an_existing_data_folder_is_made_private_and_what_the_app_writes_there_is_private(self):
        folder = os.path.join(self.session.data, "lumora")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        host = self.session.start()
        self.assertEqual(mode_of(folder), 0o700)
        host.js("main", "localStorage.setItem('lumora.heads', JSON.stringify({ d: 'x'.repeat(2000) }));"
                        " return null")
        store = wait_until(lambda: [os.path.join(root, n) for root, _, files in os.walk(folder)
                                    for n in files if "localstorage" in root],
                           what="the local store on disk")
        self.assertTrue(store)
        written = [os.path.join(root, n) for root, dirs, files in os.walk(folder) for n in dirs + files]
        self.assertEqual({p: oct(mode_of(p)) for p in written if mode_of(p) & 0o077}, {})
        # The app and the web processes it starts all write with the private umask.
        self.assertEqual(umask_of(host.proc.pid), 0o077)
        kids = wait_until(lambda: children_of(host.proc.pid), what="the web processes")
        self.assertEqual({pid: umask_of(pid) for pid in kids if umask_of(pid) not in (None, 0o077)}, {})

    def test_the_data_folder_is_made_private_again_on_the_next_start(self):
        folder = os.path.join(self.session.data, "lumora")
        host = self.session.start()
        self.assertEqual(mode_of(folder), 0o700)
        host.stop()
        os.chmod(folder, 0o755)
        self.session.start()
        self.assertEqual(mode_of(folder), 0o700)


class SavedFiles(WindowTest):
    def save(self, host, name, data):
        host.js("main", "window.__save = 'pending'; window.__lumoraShell.invoke('save_file', %s).then("
                        "(v) => { window.__save = { ok: v }; }, (e) => { window.__save = { error: String(e) }; });"
                        " return null" % json.dumps({"name": name, "data": data}))

    def press_return_in(self, host, kind):
        window = wait_until(lambda: next((w for w in host.windows()["toplevels"]
                                          if w["type"] == kind and w["visible"]), None),
                            what=f"a {kind}")
        self.session.run(["xdotool", "windowfocus", "--sync", str(window["xid"])])
        self.session.run(["xdotool", "key", "Return"])

    def test_a_saved_file_is_private_and_a_replaced_file_keeps_a_stricter_mode(self):
        host = self.session.start()
        cases = (
            ("lumora-head-key-rates.json", None, 0o600),
            ("shared.csv", 0o644, 0o600),
            ("open.csv", 0o666, 0o600),
            ("kept-private.json", 0o600, 0o600),
            ("read-only.json", 0o400, 0o400),
        )
        for name, before, want in cases:
            with self.subTest(name=name):
                path = os.path.join(self.session.home, name)
                if before is not None:
                    with open(path, "w") as f:
                        f.write("old")
                    os.chmod(path, before)
                self.save(host, name, [104, 105])
                self.press_return_in(host, "GtkFileChooserDialog")
                if before is not None:
                    self.press_return_in(host, "GtkMessageDialog")  # "Do you want to replace it?"
                result = wait_until(lambda: (r := host.js("main", "return window.__save")) != "pending" and r,
                                    what="the save to finish")
                self.assertEqual(result, {"ok": True})
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"hi")
                self.assertEqual(oct(mode_of(path)), oct(want))


if __name__ == "__main__":
    import unittest

    unittest.main()
