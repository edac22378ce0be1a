#!/usr/bin/env python3
"""The installed application from its prefix alone, under Xvfb with a session
bus and a StatusNotifierWatcher of the test's own. Run by
installed_app_test.sh:  installed_app_test.py PREFIX RECORD_DIR SOURCE_DIR
"""
import configparser
import filecmp
import glob
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

from tray_dbus import Watcher, item_properties

failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
        print("ok:", what, flush=True)
    else:
        failures.append(what)
        print("FAIL:", what, flush=True)


def until(fn, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            value = fn()
            if value:
                return value
        except GLib.Error:
            pass  # the item is not on the bus yet
        time.sleep(0.2)
    return None


def main_window():
    out = subprocess.run(["xwininfo", "-name", "Vesk"], capture_output=True, text=True).stdout
    if "Map State: IsViewable" not in out:
        return None
    for line in out.splitlines():
        if "Window id:" in line:
            return line.split()[3]
    return None


def xprop(window, *args):
    return subprocess.run(["xprop", "-id", window, *args], capture_output=True, text=True).stdout


def main():
    prefix, record, source = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vesk-home-")
    check(not os.listdir(source), "the source tree is out of reach")

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    watcher = Watcher(bus)

    env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", TMPDIR=work)
    log = open(f"{work}/app.log", "w+")
    app = subprocess.Popen([f"{prefix}/bin/vesk"], stdout=log, stderr=subprocess.STDOUT, env=env, cwd=work)
    try:
        window = until(main_window, 60)
        check(window is not None, "the embedded page rendered and showed the window")
        if window:
            entry = configparser.ConfigParser(interpolation=None)
            entry.read(f"{prefix}/share/applications/app.vesk.client.desktop")
            wm_class = entry["Desktop Entry"]["StartupWMClass"]
            classes = xprop(window, "WM_CLASS").split("=", 1)[-1]
            check(classes.split(",")[-1].strip().strip('"') == wm_class,
                  f"the window's class {classes.strip()} is the launcher's StartupWMClass {wm_class}")
            # _NET_WM_ICON: width, height, then one ARGB cardinal a pixel, rows from the top.
            words = xprop(window, "-notype", "32c", "_NET_WM_ICON").split("=", 1)[-1].split(",")
            icon = [int(w) for w in words if w.strip()]
            ok = len(icon) >= 2 and icon[0] == 32 and icon[1] == 32 and len(icon) >= 2 + 32 * 32
            check(ok, "the window carries a 32 by 32 icon")
            if ok:
                pixel = lambda x, y: icon[2 + y * 32 + x]
                check(pixel(0, 0) == 0xFF0E2F2A and pixel(6, 6) == 0xFF86EFAC and pixel(16, 4) == 0xFF0E2F2A,
                      "the icon is the light green mark on the dark green square")

        check(watcher.registered.wait(60), "the tray icon registered with the watcher")
        if watcher.items:
            props = until(lambda: item_properties(bus, watcher.items[0]), 30) or {}
            theme, name = props.get("IconThemePath", ""), props.get("IconName", "")
            tray_dir = os.path.realpath(f"{prefix}/share/vesk/tray")
            check(os.path.realpath(theme) == tray_dir and os.path.isfile(f"{theme}/{name}.png"),
                  f"the tray shows {name} from {theme}, the prefix's share/vesk/tray")
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            status = app.wait(60)
        except subprocess.TimeoutExpired:
            app.kill()
            status = app.wait()
    check(status == 0, f"SIGTERM ended the application (status {status})")

    # The exit stops the core; the stand-in sudo refuses, so the set-up ran.
    staged = glob.glob(f"{record}/vesk-vpn-*/vesk_service.sh")
    shipped = f"{prefix}/share/vesk/linux/scripts/vesk_service.sh"
    check(os.path.exists(f"{record}/args"), "the exit's stop fell back to the set-up behind pkexec")
    named = open(f"{record}/args").read() if os.path.exists(f"{record}/args") else ""
    check(any(filecmp.cmp(s, shipped, shallow=False) for s in staged) or f"{prefix}/" in named,
          "the set-up used the service script of the prefix")

    if failures:
        log.seek(0)
        print(log.read())
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
