"""A stand-in tray host on a test's private session bus: it owns the watcher's name, records
each item that registers, and reads and drives an item as a panel would (its properties,
Activate, the dbusmenu layout and clicks). Stop it to leave the bus without a tray host.

    host = TrayHost(session.bus_address).start()
    (reg,) = host.wait_registrations(1)
    props = host.properties(reg)  # name -> GLib.Variant
    host.call_item(reg, "Activate", GLib.Variant("(ii)", (10, 20)))
    host.stop()
"""
import threading
from dataclasses import dataclass

from buspeer import BUS, BusPeer
from harness import wait_for
from gi.repository import Gio, GLib  # noqa: E402 (after buspeer picks the version)

NAME = INTERFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


@dataclass(frozen=True)
class Registration:
    sender: str
    service: str  # as the item passed it: a bus name or an object path

    @property
    def address(self):
        """(bus name, object path) of the item, as hosts read the registration."""
        if self.service.startswith("/"):
            return self.sender, self.service
        return self.service, "/StatusNotifierItem"


class TrayHost:
    def __init__(self, address):
        self.address = address
        self._changed = threading.Condition()
        self._registrations = []
        self._peer = None

    def start(self):
        """Owns the watcher's name; returns once the bus reports it owned."""
        self._peer = BusPeer(self.address)
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self._object = self._peer._in_loop(lambda: self._peer.connection.register_object(
            PATH, node.interfaces[0], self._on_call, self._on_get, None))
        (reply,) = self._bus_call("RequestName", GLib.Variant("(su)", (NAME, 4)), "(u)")
        if reply != 1:
            raise AssertionError(f"the watcher name is taken ({reply})")
        (has,) = self._bus_call("NameHasOwner", GLib.Variant("(s)", (NAME,)), "(b)")
        if not has:
            raise AssertionError("the bus does not report the watcher name as owned")
        return self

    def stop(self):
        """Leaves the bus: the name has no owner once this returns."""
        if self._peer:
            peer, self._peer = self._peer, None
            peer._in_loop(lambda: peer.connection.unregister_object(self._object))
            peer.connection.flush_sync(None)
            peer.close()

    def _bus_call(self, method, args, reply_type):
        return self._peer.connection.call_sync(
            *BUS, method, args, GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, 10000,
            None).unpack()

    def _on_call(self, _conn, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            with self._changed:
                self._registrations.append(Registration(sender, service))
                self._changed.notify_all()
        invocation.return_value(None)

    def _on_get(self, _conn, _sender, _path, _iface, name):
        with self._changed:
            services = [r.service for r in self._registrations]
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", services),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    def registrations(self):
        with self._changed:
            return list(self._registrations)

    def wait_registrations(self, count, timeout=20.0):
        """Waits until `count` items have registered; returns the registrations."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self._registrations) >= count, timeout):
                raise AssertionError(f"timed out waiting for {count} registration(s); "
                                     f"got {self._registrations}")
            return list(self._registrations)

    # -- the item, as a panel reads and drives it --------------------------------------------
    def _call(self, name, path, interface, method, args, reply_type=None):
        return self._peer.connection.call_sync(
            name, path, interface, method, args,
            GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE,
            10000, None)

    def properties(self, reg):
        """The item's properties as sent (name -> GLib.Variant), so a test sees the wire types."""
        name, path = reg.address
        reply = self._call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
        values = reply.get_child_value(0)
        out = {}
        for i in range(values.n_children()):
            entry = values.get_child_value(i)
            out[entry.get_child_value(0).get_string()] = entry.get_child_value(1).get_variant()
        return out

    def call_item(self, reg, method, args):
        name, path = reg.address
        return self._call(name, path, ITEM_INTERFACE, method, args)

    def menu_labels(self, reg):
        """(id, label) of each top-level item of the item's menu, in order. The menu server
        may export a moment after the item registers, so this waits for it."""
        name, _ = reg.address
        menu_path = self.properties(reg)["Menu"].get_string()

        def layout():
            try:
                return self._call(name, menu_path, MENU_INTERFACE, "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            except GLib.Error:
                return None
        reply = wait_for(layout, what="the tray menu's layout")
        _revision, (_root, _props, children) = reply.unpack()
        return [(child[0], child[1].get("label")) for child in children]

    def click_menu(self, reg, label):
        name, _ = reg.address
        menu_path = self.properties(reg)["Menu"].get_string()
        (item_id,) = [i for i, text in self.menu_labels(reg) if text == label]
        self._call(name, menu_path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def open_menu(self, reg, how):
        """What a host that opens the item's menu itself tells the menu: "about-to-show"
        (AboutToShow on the root) or "opened" (the root's "opened" event)."""
        name, _ = reg.address
        menu_path = self.properties(reg)["Menu"].get_string()
        if how == "about-to-show":
            self._call(name, menu_path, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)),
                       "(b)")
        else:
            self._call(name, menu_path, MENU_INTERFACE, "Event",
                       GLib.Variant("(isvu)", (0, "opened", GLib.Variant("i", 0), 0)))
