"""What the X display shows, one pixel at a time, fast enough to watch for a paint: a read of
one root-window pixel is one round trip to the X server (libX11 through ctypes)."""

import ctypes
import ctypes.util
import threading
import time

_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(-1).value


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the colour masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def _shift(mask):
    n = 0
    while mask and not mask & 1:
        mask >>= 1
        n += 1
    return n


class Screen:
    """A connection to an X display for reading what its root window shows."""

    def __init__(self, display_name):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        self._dpy = x.XOpenDisplay(display_name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self._root = x.XDefaultRootWindow(self._dpy)

    def pixel(self, px, py):
        """The (r, g, b) shown at a point of the screen."""
        img = self._x.XGetImage(self._dpy, self._root, px, py, 1, 1, _ALL_PLANES, _ZPIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            size = max(1, im.bits_per_pixel // 8)
            raw = bytes(im.data[i] for i in range(size))
            value = int.from_bytes(raw, "little" if im.byte_order == 0 else "big")
            return tuple((value & m) >> _shift(m) for m in (im.red_mask, im.green_mask, im.blue_mask))
        finally:
            self._x.XFree(ctypes.cast(img.contents.data, ctypes.c_void_p))
            self._x.XFree(ctypes.cast(img, ctypes.c_void_p))

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


class PaintWatch:
    """Watches one point of the screen from now on and notes the wall-clock time (time.time())
    at which it first shows a colour."""

    def __init__(self, display_name, point, colour, timeout=20):
        self.at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(display_name, point, colour, timeout),
                                        daemon=True)
        self._thread.start()

    def _run(self, display_name, point, colour, timeout):
        screen = Screen(display_name)
        try:
            end = time.monotonic() + timeout
            while not self._stop.is_set() and time.monotonic() < end:
                if screen.pixel(*point) == colour:
                    self.at = time.time()
                    return
                time.sleep(0.002)
        finally:
            screen.close()

    def result(self, timeout=25):
        """The time the colour showed, or None when it never did."""
        self._thread.join(timeout)
        return self.at

    def stop(self):
        self._stop.set()
        self._thread.join(5)
