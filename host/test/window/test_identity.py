"""How the desktop knows the app's windows: the class the desktop entry's StartupWMClass names,
so a dock groups them under the entry, and the app's icon, also when run from the build folder
where no icon theme has it."""

import os
import re
import unittest

from harness import BUILD, WindowTest, wait_until

AMBER = (0xFF, 0xA6, 0x30)


def desktop_entry():
    with open(os.path.join(BUILD, "packaging", "com.tarvel.lumora.desktop")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def icons(cardinals):
    """_NET_WM_ICON as {size: ARGB pixels}: width, height, then the pixels, for each icon."""
    out, i = {}, 0
    while i + 2 <= len(cardinals):
        w, h = cardinals[i], cardinals[i + 1]
        out[(w, h)] = cardinals[i + 2:i + 2 + w * h]
        i += 2 + w * h
    return out


class Identity(WindowTest):
    def test_main_window_has_the_entry_class_and_the_app_icon(self):
        host = self.session.start()
        xid = host.xid("main")
        wait_until(lambda: self.session.xwininfo(xid)["map"] == "IsViewable",
                   what="the main window to be shown")
        entry = desktop_entry()
        props = self.session.xprop(xid)
        wm_class = re.search(r'^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$', props, re.M)
        self.assertIsNotNone(wm_class, props)
        self.assertEqual(wm_class.group(2), entry["StartupWMClass"])
        self.assertEqual(entry["Icon"], "com.tarvel.lumora")

        raw = self.session.run(["xprop", "-id", str(xid), "-notype", "-f", "_NET_WM_ICON", "32c",
                                "_NET_WM_ICON"]).stdout
        numbers = [int(n) for n in re.findall(r"\d+", raw.split("=", 1)[-1])]
        got = icons(numbers)
        self.assertIn((48, 48), got, f"icon sizes {sorted(got)}")
        size = max(got)
        argb = got[size][(size[1] // 2) * size[0] + size[0] // 2]
        self.assertEqual(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255), AMBER,
                         "the icon's centre is the ring's amber dot")
        self.assertEqual(argb >> 24, 255)


if __name__ == "__main__":
    unittest.main()
