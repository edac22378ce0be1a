#!/usr/bin/env python3
"""The tray as the desktop sees it: this test owns a small
org.kde.StatusNotifierWatcher on the session bus, so the application's real
Ayatana indicator registers with it; it then reads the item's properties and
its exported menu (com.canonical.dbusmenu), clicks items through the menu's
own Event method, and checks that item and menu follow a connect, a mode
change, a language change and a quit. Run by CTest inside xvfb-run and
dbus-run-session:  tray_dbus_test.py VESK_TRAY_APP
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

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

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


class Watcher:
    """The watcher: records each registration as (sender, object path)."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.registered = threading.Event()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_property, None)
        Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # The item names its object path, or its bus name and the default path.
            item_path = service if service.startswith("/") else "/StatusNotifierItem"
            self.items.append((sender, item_path))
            self.registered.set()
        invocation.return_value(None)

    def on_property(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s + p for s, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def call(bus, name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def item_properties(bus, item):
    sender, path = item
    return call(bus, sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]


def menu_layout(bus, item, menu_path):
    """The exported menu as nested dicts: label, enabled, visible, toggle, id, children."""
    sender, _ = item
    _, root = call(bus, sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

    def convert(node):
        ident, props, children = node
        return {
            "id": ident,
            "label": props.get("label", "").replace("_", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "type": props.get("type", "standard"),
            "toggle": props.get("toggle-type", ""),
            "checked": props.get("toggle-state", 0) == 1,
            "children": [convert(c) for c in children],
        }

    return [c for c in convert(root)["children"] if c["visible"]]


def outline(entries, indent=""):
    lines = []
    for e in entries:
        if e["type"] == "separator":
            lines.append(indent + "---")
            continue
        mark = ("[x] " if e["checked"] else "[ ] ") if e["toggle"] == "checkmark" else ""
        lines.append(indent + mark + e["label"] + ("" if e["enabled"] else " (disabled)"))
        lines += outline([c for c in e["children"] if c["visible"]], indent + "  ")
    return lines


def find(entries, label):
    for e in entries:
        if e["label"] == label:
            return e
        inner = find(e["children"], label)
        if inner:
            return inner
    return None


def click(bus, item, menu_path, entry):
    sender, _ = item
    call(bus, sender, menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""), int(time.time()))), None)


def main():
    app = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vesk-tray-")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    watcher = Watcher(bus)

    lines = queue.Queue()
    proc = subprocess.Popen([app, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=dict(os.environ, VESK_LOG="info,vesk::tray=debug"))
    seen = []

    def reader():
        for line in proc.stdout:
            seen.append(line.rstrip("\n"))
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()

    def wait_line(prefix, limit=60):
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                return None
            if line.startswith(prefix):
                return line
        return None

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

    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
