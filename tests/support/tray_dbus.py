"""The tray as the desktop sees it, for tests that read it over D-Bus: a small
org.kde.StatusNotifierWatcher of the test's own on the session bus (so the
application's Ayatana indicator registers with it), the item's properties,
its exported menu (com.canonical.dbusmenu) as nested dicts and as an outline,
and clicks through the menu's own Event method.
"""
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

class Watcher:
    """The watcher: records each registration as (sender, object path). With
    host=False it says that no host draws its items, as a watcher without a
    panel does."""

    def __init__(self, bus, host=True):
        self.bus = bus
        self.host = host
        self.items = []
        self.registered = threading.Event()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.registration = bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_property, None)
        self.owner = Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                                    None, None)

    def close(self):
        """Leaves the bus name and the object, as a watcher that ends."""
        Gio.bus_unown_name(self.owner)
        self.bus.unregister_object(self.registration)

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
            return GLib.Variant("b", self.host)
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
