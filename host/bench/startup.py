"""Figures for the desktop host: cold start to the main window's first paint and to the start
view painted on the screen, beside the floor (a bare WebKitGTK window's first paint, measured
alternately in the same run), and resident memory of all the app's processes (host, web,
network) idle with both windows shown. Each run starts from nothing: a fresh session bus, data
folders and app, on one X server."""

import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "test", "window"))
from harness import HOST, Display, Session, wait_until  # noqa: E402
from screen import PaintWatch, Screen  # noqa: E402

RUNS = 8
FLOOR = os.path.join(HOST, "lumora-bench-floor")
FLOOR_COLOUR = (0x1D, 0x4E, 0xD8)  # the floor page's one colour
FLOOR_GOAL = 1.5


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory(pid):
    """(rss, pss, per-process pss) in KiB over the process and everything it started. RSS counts
    shared library pages once per process; PSS shares them out, so its sum is the app's own."""
    rss = pss = 0
    names = []
    for p in descendants(pid):
        try:
            own = 0
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, value = line.split(":", 1)
                    if key == "Rss":
                        rss += int(value.split()[0])
                    elif key == "Pss":
                        own = int(value.split()[0])
                        pss += own
            with open(f"/proc/{p}/comm") as f:
                names.append(f"{f.read().strip()} {own / 1024:.0f}")
        except OSError:
            continue
    return rss, pss, names


# A point inside the start view's "Start the desk" button, clear of its text: it shows the
# button's colour only once the start view has been painted.
BUTTON = """
const b = document.querySelector('#kur button[type=submit]').getBoundingClientRect();
return [Math.round(b.left + 5), Math.round(b.top + b.height / 2)];"""


def start_view_point(display):
    """Where on the screen the start view's button shows, and its colour there, from a first
    start that is not counted (every start places the window alike)."""
    session = Session(display)
    try:
        host = session.start()
        wait_until(lambda: host.js("main", "return !document.getElementById('baslangic').hidden"), 10,
                   what="the start view")
        bx, by = host.js("main", BUTTON)
        win = session.xwininfo(host.xid("main"))
        point = (win["x"] + bx, win["y"] + by)
        screen = Screen(display.name)
        try:
            colour = wait_until(lambda: screen.pixel(*point) if screen.pixel(*point) != (0, 0, 0) else None,
                                10, what="the start view painted")
        finally:
            screen.close()
        return point, colour
    finally:
        session.close()


def floor_point(display):
    """A point inside the floor's window, from a first start that is not counted."""
    session = Session(display)
    try:
        session.start(FLOOR)
        xid = wait_until(lambda: session.run(["xdotool", "search", "--name", "^Lumora floor$"]).stdout.split(),
                         10, what="the floor window")[0]
        win = wait_until(lambda: (w := session.xwininfo(xid))["map"] == "IsViewable" and w, 10,
                         what="the floor window shown")
        point = (win["x"] + win["width"] // 2, win["y"] + win["height"] // 2)
        screen = Screen(display.name)
        try:
            wait_until(lambda: screen.pixel(*point) == FLOOR_COLOUR, 10, what="the floor page painted")
        finally:
            screen.close()
        return point
    finally:
        session.close()


def floor_run(display, point):
    """Launch to the floor page's colour on the screen, in ms (None when never seen)."""
    session = Session(display)
    try:
        started = time.time()
        watch = PaintWatch(display.name, point, FLOOR_COLOUR)
        session.start(FLOOR)
        painted = watch.result()
        return (painted - started) * 1000 if painted else None
    finally:
        session.close()


def one_run(display, point, colour):
    session = Session(display)
    try:
        started = time.time()
        watch = PaintWatch(display.name, point, colour)
        host = session.start()
        paint = wait_until(lambda: host.js("main", """
            const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
            return p ? performance.timeOrigin + p.startTime : null;"""), 10, what="first paint")
        start_ms = paint - started * 1000
        # The page shows the start view while its modules run, just before DOMContentLoaded.
        shown = host.js("main", "return performance.timeOrigin +"
                        " performance.getEntriesByType('navigation')[0].domContentLoadedEventStart")
        painted = watch.result()
        view_ms = (painted - started) * 1000 if painted else None
        host.call("main", "orb_show", {"show": True})
        host.wait_loaded("orb")
        time.sleep(3)  # idle
        rss, pss, names = memory(host.proc.pid)
        return start_ms, rss, pss, names, view_ms, shown - started * 1000
    finally:
        session.close()


def main():
    display = Display()
    load_before = os.getloadavg()[0]
    try:
        point, colour = start_view_point(display)
        floor_at = floor_point(display)
        runs, floors = [], []
        # Alternately, so both see the same load on a shared machine.
        for _ in range(RUNS):
            floors.append(floor_run(display, floor_at))
            runs.append(one_run(display, point, colour))
    finally:
        display.close()
    load_after = os.getloadavg()[0]
    starts = [r[0] for r in runs]
    rss = [r[1] / 1024 for r in runs]
    pss = [r[2] / 1024 for r in runs]
    print(f"host: cold start to first paint of the main window, {RUNS} runs: "
          f"median {statistics.median(starts):.0f} ms, min {min(starts):.0f} ms, max {max(starts):.0f} ms (target < 1000 ms)")
    views = [r[4] for r in runs if r[4] is not None]
    shown = [r[5] for r in runs]
    if views:
        print(f"host: launch to the start view painted on the screen (its button's colour at {point}), "
              f"{len(views)} of {RUNS} runs seen: median {statistics.median(views):.0f} ms, min {min(views):.0f} ms, "
              f"max {max(views):.0f} ms; the page had shown it (modules run) at median {statistics.median(shown):.0f} ms")
    else:
        print("host: launch to the start view painted: not seen on the screen")
    seen_floors = [f for f in floors if f is not None]
    if views and seen_floors:
        pairs = [r[4] / f for r, f in zip(runs, floors) if r[4] is not None and f is not None]
        ratio = statistics.median(views) / statistics.median(seen_floors)
        print(f"host: floor, a bare WebKitGTK window's first paint on the screen (same settings, tiny page), "
              f"{len(seen_floors)} runs alternating with the app's: median {statistics.median(seen_floors):.0f} ms, "
              f"min {min(seen_floors):.0f} ms, max {max(seen_floors):.0f} ms")
        print(f"host: start view on the screen against the floor: {ratio:.2f}x the floor's median "
              f"(goal under {FLOOR_GOAL}x); per-pair ratios median {statistics.median(pairs):.2f}x, "
              f"min {min(pairs):.2f}x, max {max(pairs):.2f}x; machine load (1-min) {load_before:.1f} before, "
              f"{load_after:.1f} after, {os.cpu_count()} cores")
    else:
        print("host: floor: not seen on the screen")
    print(f"host: memory idle with both windows shown, all processes: PSS median "
          f"{statistics.median(pss):.1f} MiB, min {min(pss):.1f} MiB (target < 200 MiB); RSS summed over "
          f"processes median {statistics.median(rss):.1f} MiB")
    print(f"host: PSS by process in the last run (MiB): {', '.join(runs[-1][3])}")


if __name__ == "__main__":
    main()
