#!/usr/bin/env python3
"""The tray as the desktop sees it: this test owns a small
org.kde.StatusNotifierWatcher on the session bus, so the application's real
Ayatana indicator registers with it; it then reads the item's properties and
its exported menu (com.canonical.dbusmenu), clicks items through the menu's
own Event method, and checks that item and menu follow a connect, a mode
change, a language change and a quit, and that closing the window hides it
only where the desktop shows the icon: with no watcher, or a watcher without
a host, it is minimised instead. There, Ctrl+Q in the window quits as the
tray's Quit does (the core stopped, status 0), while a plain "q" still types
into the page. Run by CTest inside xvfb-run and dbus-run-session:
tray_dbus_test.py VESK_TRAY_APP
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, failures, summary  # noqa: E402
from tray_dbus import Watcher, click, find, item_properties, menu_layout, outline  # noqa: E402



MINIMIZES = "closing the window minimizes it instead of hiding it"


class Output:
    """The application's output, read on a thread of its own: every line in
    `seen`, and wait_line(prefix) for the next line that starts with it."""

    def __init__(self, proc):
        self.seen = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read, args=(proc,), daemon=True).start()

    def _read(self, proc):
        for line in proc.stdout:
            self.seen.append(line.rstrip("\n"))
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def wait_line(self, prefix, limit=60):
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                line = self._lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                return None
            if line.startswith(prefix):
                return line
        return None


def closing_where_no_icon_is_shown(app, bus, host):
    """Without a watcher (host None), or with a watcher whose host flag is
    `host`: two closes of the window, what they left, and the application's
    output."""
    watcher = Watcher(bus, host) if host is not None else None
    work = tempfile.mkdtemp(prefix="vesk-tray-close-")
    proc = subprocess.Popen([app, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=dict(os.environ, VESK_LOG="info"))
    seen = []
    try:
        line = proc.stdout.readline()
        while line and not line.startswith("ready"):
            seen.append(line.rstrip("\n"))
            line = proc.stdout.readline()
        seen.append(line.rstrip("\n"))
        if watcher is not None:
            watcher.registered.wait(30)
        closed = []
        for _ in range(2):
            proc.stdin.write("close-window\n")
            proc.stdin.flush()
            line = proc.stdout.readline()
            while line and not line.startswith("closed "):
                seen.append(line.rstrip("\n"))
                line = proc.stdout.readline()
            closed.append(line.rstrip("\n"))
        proc.terminate()
        rest, _ = proc.communicate(timeout=60)
        seen += rest.splitlines()
        return closed, seen, proc.returncode
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if watcher is not None:
            watcher.close()
        shutil.rmtree(work, ignore_errors=True)


def quitting_from_the_window(app):
    """With no watcher on the bus: connected, a "q" typed into the page's key
    field, the window closed (so minimised), then Ctrl+Q. What the page and
    the application said, and the exit status."""
    work = tempfile.mkdtemp(prefix="vesk-tray-quit-")
    proc = subprocess.Popen([app, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=dict(os.environ, VESK_LOG="info"))
    output = Output(proc)
    seen, wait_line = output.seen, output.wait_line

    def send(line):
        try:
            proc.stdin.write(line + "\n")
            proc.stdin.flush()
        except BrokenPipeError:
            pass  # the application has ended; the checks say what was missing

    def page_title(wanted, limit=60):
        deadline = time.time() + limit
        title = None
        while time.time() < deadline and proc.poll() is None:
            send("page-title")
            title = wait_line("page-title ")
            if title == "page-title " + wanted:
                break
            time.sleep(0.1)
        return title

    outcome = {}
    try:
        outcome["ready"] = wait_line("ready")
        send('{"channel": "vpn:start", "payload": null}')
        outcome["connected"] = wait_line("reply ")
        outcome["loaded"] = page_title("tray")
        send("focus-window")
        outcome["focused"] = wait_line("focused ") and page_title("typed:")
        send("key q")
        outcome["typed"] = wait_line("pressed ") and page_title("typed:q")
        send("close-window")
        outcome["closed"] = wait_line("closed ")
        send("key <Control>q")
        outcome["exited"] = wait_line("exited", 90)
        if outcome["exited"] is not None:
            outcome["status"] = proc.wait(30)
        return outcome, seen
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    app = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vesk-tray-")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()

    # The desktops that show no tray icon: the window stays on the screen
    # (minimised; without a window manager it stays in place), and the
    # application says why once.
    for host, reason in [(None, "no StatusNotifier watcher on the session bus"),
                         (False, "the StatusNotifier watcher has no host")]:
        closed, seen, status = closing_where_no_icon_is_shown(app, bus, host)
        check(closed == ["closed visible=1", "closed visible=1"],
              "host %r: closing leaves the window on the screen: %r" % (host, closed))
        said = [line for line in seen if MINIMIZES in line]
        check(len(said) == 1 and ("No tray icon is shown (%s)" % reason) in said[0],
              "host %r: the application said why once: %r" % (host, said))
        check(status == 0, "host %r: SIGTERM ended the application with 0: %r" % (host, status))
        if failures:
            print("\n".join(seen))

    # There, nothing in the window but Ctrl+Q quits.
    outcome, seen = quitting_from_the_window(app)
    check(outcome.get("ready") == "ready tray", "no watcher: the application started: %r" % outcome.get("ready"))
    check('"ok":true' in (outcome.get("connected") or ""), "no watcher: connected: %r" % outcome.get("connected"))
    check(outcome.get("loaded") == "page-title tray", "no watcher: the page loaded: %r" % outcome.get("loaded"))
    check(outcome.get("focused") == "page-title typed:",
          "no watcher: the key field took the focus: %r" % outcome.get("focused"))
    check(outcome.get("typed") == "page-title typed:q",
          "no watcher: a plain q typed into the key field: %r" % outcome.get("typed"))
    check(outcome.get("closed") == "closed visible=1",
          "no watcher: closing left the window on the screen: %r" % outcome.get("closed"))
    exited = outcome.get("exited") or ""
    check(exited.startswith("exited 0 core-running=0 stops=1"),
          "no watcher: Ctrl+Q stopped the core once and exited 0: %r" % exited)
    check(outcome.get("status") == 0, "no watcher: the process ended with 0: %r" % outcome.get("status"))
    if failures:
        print("\n".join(seen))

    watcher = Watcher(bus)

    proc = subprocess.Popen([app, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=dict(os.environ, VESK_LOG="info,vesk::tray=debug"))
    output = Output(proc)
    seen, wait_line = output.seen, output.wait_line

    def until(fn, limit=60):
        deadline = time.time() + limit
        value = None
        while time.time() < deadline:
            try:
                value = fn()
                if value:
                    return value
            except GLib.Error:
                pass
            time.sleep(0.1)
        return value

    try:
        check(wait_line("ready") == "ready tray", "the application created its tray icon")
        check(watcher.registered.wait(30), "the indicator registered with the watcher")
        item = watcher.items[0]
        props = item_properties(bus, item)
        menu_path = props["Menu"]
        check(props.get("IconName") == "mode.split.off", "the icon shows split mode, not connected: %r" % props.get("IconName"))
        check(props.get("IconThemePath", "").endswith("resources/tray"), "the icon comes from the tray images")
        check(props.get("Title") == "Vesk - Split - Off - \U0001F1EF\U0001F1F5 Tokyo 1", "the tooltip: %r" % props.get("Title"))
        check(props.get("XAyatanaLabel", "") == "", "no traffic title while disconnected")
        expected = [
            "Enable", "---", "Split", "  [x] Split", "  [ ] Smart", "  [ ] Global",
            "\U0001F1EF\U0001F1F5 Tokyo 1", "  [x] \U0001F1EF\U0001F1F5 Tokyo 1", "  [ ] Berlin", "---",
            "Show Main Window", "Quit Vesk",
        ]
        layout = menu_layout(bus, item, menu_path)
        check(outline(layout) == expected, "the exported menu: %r" % outline(layout))

        # Connect from the tray.
        click(bus, item, menu_path, find(layout, "Enable"))
        check(wait_line("menu tray:toggle-vpn") is not None, "the click reached the menu dispatch")
        connected = until(lambda: find(menu_layout(bus, item, menu_path), "Disable") and
                          item_properties(bus, item).get("XAyatanaLabel") == "0B")
        check(bool(connected), "connected: the menu offers Disable and the title shows 0B")
        props = item_properties(bus, item)
        check(props.get("IconName") == "mode.split.on", "the icon shows the connection: %r" % props.get("IconName"))
        check(props.get("Title") == "Vesk - Split - On - \U0001F1EF\U0001F1F5 Tokyo 1", "the tooltip says On")

        # Mode change from the tray.
        click(bus, item, menu_path, find(find(menu_layout(bus, item, menu_path), "Split")["children"], "Global"))
        switched = until(lambda: item_properties(bus, item).get("IconName") == "mode.global.on")
        check(bool(switched), "the icon follows the mode change")
        layout = menu_layout(bus, item, menu_path)
        check(outline(layout)[2:6] == ["Global", "  [ ] Split", "  [ ] Smart", "  [x] Global"],
              "the mode submenu marks Global: %r" % outline(layout)[2:6])

        # Language change through the settings channel.
        proc.stdin.write('{"channel": "settings:set", "payload": {"autoRefresh": "12h", "closeToTray": true, '
                         '"locale": "ru-RU", "proxyMode": "split", "selectedNodeId": null, "startOnBoot": false, '
                         '"theme": "system"}}\n')
        proc.stdin.flush()
        reply = wait_line("reply ")
        check(reply is not None and '"ok":true' in reply, "the settings were saved: %r" % reply)
        translated = until(lambda: find(menu_layout(bus, item, menu_path), "Отключить"))
        check(bool(translated), "the menu speaks Russian")
        layout = menu_layout(bus, item, menu_path)
        check(outline(layout)[-2:] == ["Показать главное окно", "Выйти из Vesk"], "the last items: %r" % outline(layout)[-2:])
        check(item_properties(bus, item).get("Title") == "Vesk - Глобальный - Вкл - \U0001F1EF\U0001F1F5 Tokyo 1",
              "the tooltip speaks Russian: %r" % item_properties(bus, item).get("Title"))

        # Where the icon is shown, closing the window hides it.
        proc.stdin.write("close-window\n")
        proc.stdin.flush()
        check(wait_line("closed ") == "closed visible=0", "closing hides the window to the tray")
        check(not any(MINIMIZES in line for line in seen), "nothing said about minimising")

        # Quit twice in a row: the second arrives during the exit's wait.
        quit_entry = find(layout, "Выйти из Vesk")
        click(bus, item, menu_path, quit_entry)
        try:
            click(bus, item, menu_path, quit_entry)
        except GLib.Error:
            pass  # already gone
        exited = wait_line("exited", 60)
        check(exited is not None and exited.startswith("exited 0 core-running=0 stops=1"),
              "quit stopped the core once and exited 0: %r" % exited)
        proc.wait(30)
        check(proc.returncode == 0, "the process ended with 0")
        gone = until(lambda: not bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "NameHasOwner", GLib.Variant("(s)", (item[0],)), None,
                                               Gio.DBusCallFlags.NONE, 5000, None).unpack()[0], 30)
        check(bool(gone), "the item left the bus")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        loop.quit()
        shutil.rmtree(work, ignore_errors=True)
        if failures:
            print("\n".join(seen))

    return summary()


if __name__ == "__main__":
    sys.exit(main())
