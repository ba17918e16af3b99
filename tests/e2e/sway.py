"""A headless sway for one test session: the Wayland display the harness runs the app on when
ZELKO_E2E_WAYLAND=1. sway refuses to run as root, so it runs as an unprivileged user of a user
namespace of its own; its sockets stay in the session's runtime folder. Windows are read from
its tree, maps from its window events, both over its IPC socket. Keys are typed with wtype into
the focused window; the seat keeps a keyboard of its own for the session (see Sway.keys)."""
import ctypes
import glob
import json
import os
import signal
import socket
import struct
import subprocess
import time

MAGIC = b"i3-ipc"
RUN_COMMAND, SUBSCRIBE, GET_TREE, GET_VERSION, GET_SEATS = 0, 2, 4, 7, 101
WINDOW_EVENT = 0x80000003
FLOOR = (75, 50)  # sway's smallest floating window
# Every window floats, so it keeps the size it asks for, as on a desktop that does not tile.
# A window that asks with a valid activation token is given the focus when its workspace
# is on screen, as desktops do (sway's own default only marks it urgent).
CONFIG = """output HEADLESS-1 resolution 1920x1080
for_window [app_id=".*"] floating enable
focus_on_window_activation smart
"""
# Another program's window, as a terminal the user types in would be: it takes the focus as
# it maps, and keeps it until the compositor gives it to another.
OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("zelko-test-other")
window = Gtk.Window(title="Other")
window.set_default_size(300, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
OTHER_APP_ID = "zelko-test-other"


class Ipc:
    """One connection to sway's IPC socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(15)
        self.sock.connect(path)

    def send(self, kind, payload=""):
        data = payload.encode()
        self.sock.sendall(MAGIC + struct.pack("=II", len(data), kind) + data)

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("sway closed its IPC socket")
            out += chunk
        return out

    def read(self):
        """(message type, parsed body) of the next reply or event."""
        length, kind = struct.unpack("=II", self._exact(14)[len(MAGIC):])
        return kind, json.loads(self._exact(length))

    def call(self, kind, payload=""):
        self.send(kind, payload)
        return self.read()[1]

    def close(self):
        self.sock.close()


def _end_with_parent():
    """In a child before it runs: killed when the test process ends, however it ends, rather
    than left asleep for a day."""
    if ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0) != 0:  # PR_SET_PDEATHSIG
        os._exit(127)


POINTER_MANAGER = "zwlr_virtual_pointer_manager_v1"


class VirtualPointer:
    """A pointer device of the seat (wlr-virtual-pointer-unstable-v1), for as long as this
    connection lasts: the seat then gives clients a pointer, which sway's `seat cursor`
    commands move and press. Spoken over the wire directly: two requests need no library."""

    def __init__(self, socket_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(15)
        self.sock.connect(socket_path)
        self.buffer = b""
        self.last_id = 1  # the display
        registry = self._request(1, 1, "n")  # wl_display.get_registry
        found = {}
        self._round_trip(lambda obj, op, body: obj == registry and op == 0 and found.update(
            [self._global(body)]))
        if POINTER_MANAGER not in found:
            raise RuntimeError("the compositor offers no virtual pointer")
        self.last_id += 1
        manager = self.last_id
        # wl_registry.bind(name, interface, version 1, id)
        interface = POINTER_MANAGER.encode() + b"\0"
        self._send(registry, 0, struct.pack("=II", found[POINTER_MANAGER], len(interface))
                   + interface + b"\0" * (-len(interface) % 4) + struct.pack("=II", 1, manager))
        self._request(manager, 0, "0n")  # create_virtual_pointer(seat: the default, id)
        self._round_trip(lambda *event: None)

    @staticmethod
    def _global(body):
        name, length = struct.unpack_from("=II", body)
        interface = body[8:8 + length - 1].decode()
        return interface, name

    def _send(self, obj, opcode, body):
        self.sock.sendall(struct.pack("=II", obj, (8 + len(body)) << 16 | opcode) + body)

    def _request(self, obj, opcode, args):
        """A request of u32 arguments: "0" a null object, "n" a new id (returned)."""
        body, new = b"", None
        for a in args:
            if a == "n":
                self.last_id += 1
                new = self.last_id
            body += struct.pack("=I", new if a == "n" else 0)
        self._send(obj, opcode, body)
        return new

    def _round_trip(self, on_event):
        done = self._request(1, 0, "n")  # wl_display.sync
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < struct.unpack_from(
                    "=II", self.buffer)[1] >> 16:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise ConnectionError("the compositor closed the connection")
                self.buffer += chunk
            obj, word = struct.unpack_from("=II", self.buffer)
            size, opcode = word >> 16, word & 0xFFFF
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if obj == 1 and opcode == 0:
                raise RuntimeError(f"the compositor refused a request: {body!r}")
            if obj == done:
                return
            on_event(obj, opcode, body)

    def close(self):
        self.sock.close()


class Sway:
    def __init__(self, root, runtime_dir):
        conf = os.path.join(root, "sway.conf")
        with open(conf, "w") as f:
            f.write(CONFIG)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir,
               "HOME": root, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.log = open(os.path.join(root, "sway.log"), "w")
        # Inside the namespace the session's folders (ours) belong to the user sway runs as.
        self.proc = subprocess.Popen(
            ["unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c", conf],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.runtime_dir = runtime_dir
        deadline = time.monotonic() + 15
        while not (self._socket("wayland-*[0-9]") and self._socket("sway-ipc.*.sock")):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("sway did not start; see " + self.log.name)
            time.sleep(0.05)
        self.display = os.path.basename(self._socket("wayland-*[0-9]"))
        self.ipc_path = self._socket("sway-ipc.*.sock")
        self.ipc = Ipc(self.ipc_path)
        self.events = Ipc(self.ipc_path)
        if not self.events.call(SUBSCRIBE, '["window"]').get("success"):
            raise RuntimeError("sway did not take the window-event subscription")
        self.maps = []  # container ids of windows mapped, in order
        self.env = {"PATH": env["PATH"], "XDG_RUNTIME_DIR": runtime_dir,
                    "WAYLAND_DISPLAY": self.display}
        # A headless seat has no keyboard, and one that comes with each wtype is gone before
        # a client has bound it: the first keys are lost. A virtual keyboard that waits for
        # the whole session gives the seat, and so every client started after it, a keyboard.
        self.keyboard = subprocess.Popen(["wtype", "-s", "86400000"], env=self.env,
                                         stdout=self.log, stderr=subprocess.STDOUT,
                                         preexec_fn=_end_with_parent)
        deadline = time.monotonic() + 15
        while not any(seat["capabilities"] & 2 for seat in self.ipc.call(GET_SEATS)):
            if self.keyboard.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the seat got no keyboard; see " + self.log.name)
            time.sleep(0.05)

    def _socket(self, pattern):
        found = [p for p in glob.glob(os.path.join(self.runtime_dir, pattern))
                 if not p.endswith(".lock")]
        return found[0] if found else None

    def command(self, text):
        results = self.ipc.call(RUN_COMMAND, text)
        failed = [r for r in results if not r.get("success")]
        if failed:
            raise RuntimeError(f"sway refused {text!r}: {failed}")

    def keys(self, *keys, delay_ms=120):
        """Types xdotool-style keys ("ctrl+shift+n", "a") into the focused window, one
        wtype per key, `delay_ms` apart."""
        for n, key in enumerate(keys):
            *mods, name = key.split("+")
            # A shifted letter is the capital a keyboard gives (wtype reads key names without
            # case), the keysym GTK's accelerators with Shift are looked up by.
            typed = [name.upper()] if "shift" in mods and len(name) == 1 and name.isalpha() \
                else ["-k", name]
            args = [a for m in mods for a in ("-M", m)] + typed
            args += [a for m in reversed(mods) for a in ("-m", m)]
            # GTK 3 matches accelerators only on keycodes below the keymap's highest, and
            # wtype's keymap ends with the last key it names: a key only released, never
            # pressed, takes that place.
            args += ["-p", "VoidSymbol"]
            if n:
                time.sleep(delay_ms / 1000)
            subprocess.run(["wtype", *args], env=self.env, check=True, timeout=30,
                           capture_output=True)

    def other_window(self):
        """Starts another program's window and waits until it has the focus; returns its
        process (the caller ends it) and its container id."""
        proc = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW],
                                env={**self.env, "GDK_BACKEND": "wayland"},
                                stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while True:
            found = self.windows(OTHER_APP_ID)
            if found and self.focused() == found[0]["id"]:
                return proc, found[0]["id"]
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                raise RuntimeError("the other window did not take the focus; see " + self.log.name)
            time.sleep(0.05)

    def add_pointer(self):
        """Gives the seat a pointer for the rest of the session; `click` then presses it."""
        self.pointer = VirtualPointer(os.path.join(self.runtime_dir, self.display))
        deadline = time.monotonic() + 15
        while not any(seat["capabilities"] & 1 for seat in self.ipc.call(GET_SEATS)):
            if time.monotonic() > deadline:
                raise RuntimeError("the seat got no pointer")
            time.sleep(0.05)

    def click(self, x, y, button=1):
        """Moves the pointer to (x, y) of the layout and clicks there."""
        self.command(f"seat seat0 cursor set {x} {y}")
        self.command(f"seat seat0 cursor press button{button}")
        self.command(f"seat seat0 cursor release button{button}")

    def focus(self, con_id):
        """Gives the window the seat's focus, and so the keyboard."""
        self.command(f"[con_id={con_id}] focus")

    def focused(self):
        """The container id of the window that has the seat's focus, or None."""
        found = []

        def walk(node):
            if node.get("focused") and node.get("type") in ("con", "floating_con"):
                found.append(node["id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.ipc.call(GET_TREE))
        return found[0] if found else None

    def windows(self, app_id):
        """The mapped toplevels of app_id, as the harness describes windows."""
        out = []

        def walk(node):
            if node.get("app_id") == app_id:
                rect = node["window_rect"]
                out.append({"window": None, "id": node["id"], "pid": node.get("pid"),
                            "title": node.get("name"), "mapped": True,
                            "width": rect["width"], "height": rect["height"],
                            "min_width": None, "min_height": None})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.ipc.call(GET_TREE))
        return out

    def read_events(self):
        """Reads the window events sent up to a round trip to sway; records maps."""
        self.events.send(GET_VERSION)
        while True:
            kind, body = self.events.read()
            if kind == GET_VERSION:
                return
            if kind == WINDOW_EVENT and body.get("change") == "new":
                self.maps.append(body["container"]["id"])

    def close(self):
        for conn in (getattr(self, "ipc", None), getattr(self, "events", None)):
            if conn:
                conn.close()
        if getattr(self, "pointer", None):
            self.pointer.close()
        keyboard = getattr(self, "keyboard", None)
        if keyboard and keyboard.poll() is None:
            keyboard.kill()
            keyboard.wait()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
