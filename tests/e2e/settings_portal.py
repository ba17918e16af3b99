"""A stand-in settings portal on a test's private session bus: it answers the appearance
namespace's `color-scheme` (0 no preference, 1 dark, 2 light) through ReadOne, the older Read
and ReadAll, and sends SettingChanged when the test changes it. It counts the reads.

    portal = SettingsPortal(session.bus_address, color_scheme=1).start()
    portal.set_color_scheme(2)
"""
import threading

from buspeer import BUS, BusPeer
from gi.repository import Gio, GLib  # noqa: E402 (after buspeer picks the version)

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg direction="in" type="as" name="namespaces"/>
      <arg direction="out" type="a{sa{sv}}" name="value"/>
    </method>
    <method name="Read">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <method name="ReadOne">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s"/><arg type="s"/><arg type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


class SettingsPortal:
    def __init__(self, address, color_scheme=0):
        self.address = address
        self.color_scheme = color_scheme
        self._lock = threading.Lock()
        self.reads = []  # method names, in order
        self._peer = None

    def start(self):
        """Owns the portal's name; returns once the bus has given it."""
        self._peer = BusPeer(self.address)
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self._registration = self._peer._in_loop(lambda: self._peer.connection.register_object(
            PATH, node.interfaces[0], self._on_call, self._on_property, None))
        (reply,) = self._peer.connection.call_sync(
            *BUS, "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, 10000, None).unpack()
        if reply != 1:
            raise AssertionError(f"the portal's name is taken ({reply})")
        return self

    def stop(self):
        if self._peer:
            peer, self._peer = self._peer, None
            peer._in_loop(lambda: peer.connection.unregister_object(self._registration))
            peer.connection.flush_sync(None)
            peer.close()

    def _value(self):
        return GLib.Variant("u", self.color_scheme)

    def _on_property(self, *_args):
        return GLib.Variant("u", 2)

    def _on_call(self, _conn, _sender, _path, _iface, method, params, invocation):
        with self._lock:
            self.reads.append(method)
        if method in ("Read", "ReadOne"):
            space, key = params.unpack()
            if (space, key) != (NAMESPACE, KEY):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found")
            elif method == "Read":  # the older form: the value wrapped once more
                invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", self._value()),)))
            else:
                invocation.return_value(GLib.Variant("(v)", (self._value(),)))
        elif method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})",
                                                 ({NAMESPACE: {KEY: self._value()}},)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def set_color_scheme(self, value):
        """Changes the preference and sends SettingChanged, as a desktop does when the user
        picks another style; returns once the bus has passed the signal on."""
        self.color_scheme = value
        self._peer._in_loop(lambda: self._peer.connection.emit_signal(
            None, PATH, INTERFACE, "SettingChanged",
            GLib.Variant("(ssv)", (NAMESPACE, KEY, self._value()))))
        self._peer.round_trip()
