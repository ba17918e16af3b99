"""A stand-in desktop notification server on a test's private session bus. It records every
Notify call with its values and the wire types of its hints, answers increasing ids, and
sends the server's signals when the test asks. Start it before or after the app; stop it
to leave the bus without a server.

    server = NotifyServer(session.bus_address).start()
    marked = NotifyServer(session.bus_address, capabilities=["body", "body-markup"])
    note = server.wait_calls(1)[0]
    server.click(note.id, token="t-1")   # ActivationToken, then ActionInvoked "default"
    server.stop()
"""
import threading
from dataclasses import dataclass

from buspeer import BUS, BusPeer
from gi.repository import Gio, GLib  # noqa: E402 (after buspeer picks the version)

NAME = INTERFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetCapabilities"><arg direction="out" type="as" name="caps"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


@dataclass(frozen=True)
class Note:
    """One Notify call as it arrived."""
    id: int  # the id answered
    sender: str
    app_name: str
    replaces_id: int
    app_icon: str
    summary: str
    body: str
    actions: list
    hints: dict  # name -> (wire type, value), e.g. {"urgency": ("y", 1)}
    expire_timeout: int


class NotifyServer:
    def __init__(self, address, first_id=1, capabilities=("actions", "body", "sound")):
        self.address = address
        self.next_id = first_id
        self.capabilities = list(capabilities)  # "body-markup" for a server rendering markup
        self.capability_asks = 0
        self._changed = threading.Condition()
        self._calls = []
        self._peer = None

    # -- life -------------------------------------------------------------------------------
    def start(self):
        """Owns the name on a connection of its own; returns once the bus says it is owned."""
        self._peer = BusPeer(self.address)
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self._registration = self._peer._in_loop(lambda: self._peer.connection.register_object(
            PATH, node.interfaces[0], self._on_call, None, None))
        (reply,) = self._call_bus("RequestName", GLib.Variant("(su)", (NAME, 4)), "(u)")
        if reply != 1:  # 1: now the primary owner (4 asks not to queue)
            raise AssertionError(f"the notification name is taken ({reply})")
        if not self.owned():
            raise AssertionError("the bus does not report the notification name as owned")
        return self

    def stop(self):
        """Leaves the bus: the name has no owner once this returns."""
        if self._peer:
            peer, self._peer = self._peer, None
            peer._in_loop(lambda: peer.connection.unregister_object(self._registration))
            peer.connection.flush_sync(None)  # the answers given go out before the name goes
            peer.close()

    def _call_bus(self, method, args, reply_type, connection=None):
        return (connection or self._peer.connection).call_sync(
            *BUS, method, args, GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, 10000,
            None).unpack()

    def owned(self):
        """Whether the bus itself reports an owner of the notification name."""
        with BusPeer(self.address) as probe:
            (has,) = self._call_bus("NameHasOwner", GLib.Variant("(s)", (NAME,)), "(b)",
                                    probe.connection)
        return has

    @property
    def unique_name(self):
        return self._peer.connection.get_unique_name()

    # -- what arrived ----------------------------------------------------------------------
    def _on_call(self, _conn, sender, _path, _iface, method, params, invocation):
        if method == "Notify":
            values = params.unpack()
            hints = {}
            raw_hints = params.get_child_value(6)
            for i in range(raw_hints.n_children()):
                entry = raw_hints.get_child_value(i)
                key = entry.get_child_value(0).get_string()
                value = entry.get_child_value(1).get_variant()
                hints[key] = (value.get_type_string(), value.unpack())
            with self._changed:
                note = Note(self.next_id, sender, values[0], values[1], values[2], values[3],
                            values[4], values[5], hints, values[7])
                self.next_id += 1
                # Answered before the test hears of the call, so a stop after that cannot
                # leave the app without its answer.
                invocation.return_value(GLib.Variant("(u)", (note.id,)))
                self._calls.append(note)
                self._changed.notify_all()
        elif method == "GetCapabilities":
            with self._changed:
                self.capability_asks += 1
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))
        else:
            invocation.return_value(None)

    def calls(self):
        with self._changed:
            return list(self._calls)

    def wait_calls(self, count, timeout=15.0):
        """Waits until at least count Notify calls arrived; returns them all."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self._calls) >= count, timeout):
                raise AssertionError(f"timed out waiting for {count} Notify call(s); "
                                     f"got {self._calls}")
            return list(self._calls)

    # -- the server's signals ----------------------------------------------------------------
    def emit(self, member, signature, *args):
        self._peer._in_loop(lambda: self._peer.connection.emit_signal(
            None, PATH, INTERFACE, member, GLib.Variant(signature, args)))
        # Once the bus answers, it has passed the signal on: what anyone sends later comes after.
        self._peer.round_trip()

    def click(self, note_id, token=None):
        """What a server sends when the user clicks the notification's body."""
        if token is not None:
            self.emit("ActivationToken", "(us)", note_id, token)
        self.emit("ActionInvoked", "(us)", note_id, "default")

    def close(self, note_id, reason=2):
        self.emit("NotificationClosed", "(uu)", note_id, reason)
