"""What the desktop benchmarks need from the X display, the session bus and
/proc: screenshots, clicks and keys through XTest, a window manager's close
request, the tray's menu through a StatusNotifierWatcher of our own, and the
CPU time and private memory of a process tree. Run with /usr/bin/python3
(Debian's, which has the GObject bindings)."""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

# ---------------------------------------------------------------- processes

CLK_TCK = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # The command name is in parentheses and may hold spaces.
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[1]), int(fields[11]) + int(fields[12])  # ppid, utime + stime


def tree(root):
    """The process ids of root and all its descendants, with their names."""
    children, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, ppid, _ = _stat(int(entry))
        except (OSError, ValueError):
            continue
        names[int(entry)] = name
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in names:
            out.append((pid, names[pid]))
        todo += children.get(pid, [])
    return out


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            total += _stat(pid)[2]
        except (OSError, ValueError):
            pass
    return total


def pss_anon_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            match = re.search(r"^Pss_Anon:\s+(\d+) kB", f.read(), re.M)
    except OSError:
        return 0
    return int(match.group(1)) if match else 0


def private_memory(root, skip=()):
    """The summed Pss_Anon (KiB) of root's tree, without processes named in skip."""
    return sum(pss_anon_kib(pid) for pid, name in tree(root) if name not in skip)


def cpu_percent(root, seconds, skip=()):
    """Percent of one core the tree used over `seconds` (the processes alive
    at the start), in all and by process name."""
    procs = [(pid, name) for pid, name in tree(root) if name not in skip]
    before, start = {pid: cpu_ticks([pid]) for pid, _ in procs}, time.monotonic()
    time.sleep(seconds)
    spent = time.monotonic() - start
    by_name = {}
    for pid, name in procs:
        by_name[name] = by_name.get(name, 0.0) + 100.0 * (cpu_ticks([pid]) - before[pid]) / CLK_TCK / spent
    return sum(by_name.values()), by_name


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else float("nan")


# ------------------------------------------------------------------ display

def window_id(title):
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    match = re.search(r"Window id: (0x[0-9a-f]+)", out)
    return (int(match.group(1), 16), "IsViewable" in out) if match else (None, False)


def wait_viewable(title, limit, proc=None):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        if window_id(title)[1]:
            return True
        time.sleep(0.05)
    return False


def wait_hidden(title, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if not window_id(title)[1]:
            return True
        time.sleep(0.05)
    return False


def screenshot(path):
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class X:
    """XTest input and a window manager's close request, through libX11."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.POINTER(_Event)]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        for fn in ("XTestFakeMotionEvent", "XTestFakeButtonEvent", "XTestFakeKeyEvent"):
            getattr(self.xtst, fn).argtypes = None
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("no X display")

    def click(self, x, y):
        d = ctypes.c_void_p(self.dpy)
        self.xtst.XTestFakeMotionEvent(d, -1, x, y, ctypes.c_ulong(0))
        self.x11.XFlush(d)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(d, 1, 1, ctypes.c_ulong(0))
        self.xtst.XTestFakeButtonEvent(d, 1, 0, ctypes.c_ulong(0))
        self.x11.XFlush(d)

    def key(self, keysym, shift=False):
        d = ctypes.c_void_p(self.dpy)
        code = self.x11.XKeysymToKeycode(d, self.x11.XStringToKeysym(keysym.encode()))
        shift_code = self.x11.XKeysymToKeycode(d, self.x11.XStringToKeysym(b"Shift_L"))
        if shift:
            self.xtst.XTestFakeKeyEvent(d, shift_code, 1, ctypes.c_ulong(0))
        self.xtst.XTestFakeKeyEvent(d, code, 1, ctypes.c_ulong(0))
        self.xtst.XTestFakeKeyEvent(d, code, 0, ctypes.c_ulong(0))
        if shift:
            self.xtst.XTestFakeKeyEvent(d, shift_code, 0, ctypes.c_ulong(0))
        self.x11.XFlush(d)
        time.sleep(0.02)

    def type_text(self, text):
        names = {"-": "minus", " ": "space", ".": "period"}
        for ch in text:
            self.key(names.get(ch, ch.lower()), shift=ch.isupper())

    def close(self, title):
        """What a window manager sends when the user closes the window."""
        wid, _ = window_id(title)
        if wid is None:
            return False
        d = ctypes.c_void_p(self.dpy)
        event = _Event()
        event.message.type = 33  # ClientMessage
        event.message.window = wid
        event.message.message_type = self.x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = self.x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        self.x11.XSendEvent(d, wid, 0, 0, ctypes.byref(event))
        self.x11.XFlush(d)
        return True


# --------------------------------------------------------------------- tray

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import tray_dbus  # noqa: E402


class Tray:
    """The tests' StatusNotifierWatcher on the session bus, so the
    application's indicator registers with it, and its menu read and
    clicked by label."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.watcher = tray_dbus.Watcher(self.bus)
        self.registered = self.watcher.registered
        threading.Thread(target=GLib.MainLoop().run, daemon=True).start()

    def _entries(self):
        item = self.watcher.items[-1]
        menu_path = tray_dbus.item_properties(self.bus, item)["Menu"]
        return item, menu_path, tray_dbus.menu_layout(self.bus, item, menu_path)

    def click(self, label):
        item, menu_path, entries = self._entries()
        entry = next((e for e in entries if e["label"] == label and e["enabled"]), None)
        if entry is None:
            return False
        tray_dbus.click(self.bus, item, menu_path, entry)
        return True

    def wait_entry(self, label, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                if any(e["label"] == label and e["enabled"] for e in self._entries()[2]):
                    return True
            except (GLib.Error, IndexError):
                pass
            time.sleep(0.2)
        return False
