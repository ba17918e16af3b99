"""A peer on a test's private session bus. It records the signals a test asks for, and
record() returns only once the bus applies the match rule, so a test waits for what arrived
instead of sleeping.

    with BusPeer(session.bus_address) as bus:
        badge = bus.record("com.canonical.Unity.LauncherEntry", "Update")
        ...  # make the app send it
        badge.wait(lambda signals: len(signals) == 2, what="two badge updates")
"""
import threading
from dataclasses import dataclass

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


@dataclass(frozen=True)
class Signal:
    sender: str
    path: str
    interface: str
    member: str
    body: GLib.Variant  # as sent, so a test can check the wire types

    @property
    def args(self):
        return self.body.unpack()


class Recording:
    """The signals of one match rule, in arrival order."""

    def __init__(self, peer):
        self._peer = peer
        self._signals = []

    def signals(self):
        with self._peer._changed:
            return list(self._signals)

    def wait(self, predicate, timeout=15.0, what="signals"):
        """Waits until predicate(signals so far) is truthy; returns the signals."""
        with self._peer._changed:
            if not self._peer._changed.wait_for(lambda: predicate(list(self._signals)), timeout):
                raise AssertionError(f"timed out waiting for {what}; got {self._signals}")
            return list(self._signals)


class BusPeer:
    def __init__(self, address, timeout=10.0):
        self._timeout_ms = int(timeout * 1000)
        self._changed = threading.Condition()
        self._subscriptions = []
        # Signals are delivered on this loop's thread; the test thread only waits.
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        # Until the loop runs, invoke_full would run work on the calling thread instead.
        running = threading.Event()
        idle = GLib.idle_source_new()
        idle.set_callback(lambda *_: running.set() or GLib.SOURCE_REMOVE)
        idle.attach(self._context)
        if not running.wait(timeout):
            raise AssertionError("the bus peer's loop did not start")

    def _run(self):
        self._context.push_thread_default()
        self._loop.run()
        self._context.pop_thread_default()

    def _in_loop(self, fn):
        """Runs fn on the loop's thread (where subscriptions must be made); returns its value."""
        done, out = threading.Event(), []

        def call():
            try:
                out.append((True, fn()))
            except Exception as e:  # handed to the caller
                out.append((False, e))
            done.set()
            return GLib.SOURCE_REMOVE
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        if not done.wait(self._timeout_ms / 1000):
            raise AssertionError("the bus peer's loop did not answer")
        ok, value = out[0]
        if not ok:
            raise value
        return value

    def round_trip(self):
        """A call to the bus itself: once it returns, everything sent before it was handled."""
        self.connection.call_sync(*BUS, "GetId", None, GLib.VariantType("(s)"),
                                  Gio.DBusCallFlags.NONE, self._timeout_ms, None)

    def record(self, interface, member=None, path=None, sender=None):
        """Records the signals matching these fields from now on; returns their Recording."""
        recording = Recording(self)

        def on_signal(_conn, sender_name, object_path, interface_name, signal_name, body):
            with self._changed:
                recording._signals.append(
                    Signal(sender_name, object_path, interface_name, signal_name, body))
                self._changed.notify_all()

        self._subscriptions.append(self._in_loop(lambda: self.connection.signal_subscribe(
            sender, interface, member, path, None, Gio.DBusSignalFlags.NONE, on_signal)))
        # The subscription's AddMatch went out before this call: the rule is in place.
        self.round_trip()
        return recording

    def close(self):
        if self._thread.is_alive():
            self._in_loop(lambda: [self.connection.signal_unsubscribe(s)
                                   for s in self._subscriptions])
            self._context.invoke_full(GLib.PRIORITY_DEFAULT,
                                      lambda: self._loop.quit() or GLib.SOURCE_REMOVE)
            self._thread.join(self._timeout_ms / 1000)
        self.connection.close_sync(None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
