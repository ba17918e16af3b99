"""End-to-end harness: runs the real zelko-desktop under Xvfb with a private session bus,
in a fresh HOME and fresh XDG folders per test. With ZELKO_E2E_WAYLAND=1 the display is a
headless sway instead (sway.py); harness.WAYLAND tells a test which it runs on.

    with Session() as s:
        app = s.start_app()
        app.wait_log("desktop started")
        s.visible_windows()

A session whose test fails prints the tail of the app's log and of each app's standard error,
and keeps its folder (it says where); ZELKO_E2E_KEEP=1 keeps every session's folder.
"""
import ctypes
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from Xlib import X, Xatom, display as xdisplay, protocol

import sway as sway_display

HERE = os.path.dirname(os.path.abspath(__file__))
# The session's display: Xvfb, or with ZELKO_E2E_WAYLAND=1 a headless sway.
WAYLAND = os.environ.get("ZELKO_E2E_WAYLAND") == "1"
DEV_API = os.path.join(HERE, "../../tools/dev-api/server.py")
BINARY = os.environ.get("ZELKO_BINARY", os.path.join(HERE, "../../build/src/zelko-desktop"))
BINARY_NOICON = os.environ.get("ZELKO_BINARY_NOICON",
                               os.path.join(HERE, "../../build/src/zelko-desktop-noicon"))
BUNDLE_ID = os.environ.get("ZELKO_BUNDLE_ID", "example.zelko.desktop")
SOURCE_DIR = os.environ.get("ZELKO_SOURCE_DIR", os.path.join(HERE, "../.."))
INSTALL_ENTRY = os.path.join(SOURCE_DIR, "scripts/install-desktop-entry.sh")
# Runs a command as a child subreaper and waits for it and for every process it leaves
# behind (gio open does not wait for what it launches), so a launch is over on return.
REAPING_RUNNER = """
import ctypes, os, subprocess, sys
if ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
    sys.exit("cannot reap the launched processes")
status = subprocess.call(sys.argv[1:])
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
sys.exit(status)
"""
# Hands every link to the handler of zelko: links at once, as a file manager or a launcher
# does with several (one g_app_info_launch_uris with the whole list).
LAUNCH_URIS = """
import sys
from gi.repository import Gio
handler = Gio.AppInfo.get_default_for_uri_scheme("zelko")
sys.exit(0 if handler and handler.launch_uris(sys.argv[1:], None) else 1)
"""
BROWSER = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
"""
BROWSER_ENTRY = """[Desktop Entry]
Type=Application
Name=Test browser
Exec={script} %u
NoDisplay=true
MimeType={mime_types}
"""
LOG_LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[zelko_desktop_lib(::[a-z_]+)*\]"
                      r"\[(INFO|WARN|ERROR)\] \S.*$")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>{servicedir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# What a test's processes take from the caller's environment; everything else is set here,
# so nothing of the caller's (ZELKO_*, DBUS_*, XDG_*, WEBKIT_*) reaches the app.
PASSED_ENV = ("PATH", "LANG", "LANGUAGE", "TZ", "USER", "LOGNAME")
PASSED_ENV_PREFIXES = ("LC_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_")
TAIL_LINES = 40  # of each log and standard error a failing session prints


def _private_network():
    """As root, moves this process, and so everything a test starts (the app, its driver, the
    stand-ins), into a network of its own holding only loopback: the ports they listen on,
    the automation's inspector server among them, are out of other local users' reach.
    The X sockets' folder is made private too: a display's abstract socket is per network,
    so another network's server of the same number would replace its socket file there.
    So is the folder the X server compiles its keymap into: every file's server is display 0
    then, and the file is named after the display, so one server would read the keymap
    another is writing."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newnet, clone_newns = 0x40000000, 0x00020000
    ms_nosuid, ms_nodev, ms_rec, ms_private = 0x2, 0x4, 0x4000, 0x40000

    def check(result, what):
        if result != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"cannot give the tests {what}: {os.strerror(err)}")
    check(libc.unshare(clone_newnet | clone_newns), "a private network")
    check(libc.mount(None, b"/", None, ms_rec | ms_private, None), "private mounts")
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    check(libc.mount(b"tmpfs", b"/tmp/.X11-unix", b"tmpfs", ms_nosuid | ms_nodev, b"mode=1777"),
          "a private X socket folder")
    if os.path.isdir("/var/lib/xkb"):
        check(libc.mount(b"tmpfs", b"/var/lib/xkb", b"tmpfs", ms_nosuid | ms_nodev, b"mode=0755"),
              "a private X keymap folder")
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = fcntl.ioctl(s, siocgifflags, struct.pack("16sh22x", b"lo", 0))
        flags = struct.unpack("16sh22x", ifreq)[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh22x", b"lo", flags | iff_up))


_private_network()


def wait_for(predicate, timeout=15.0, interval=0.05, what="condition"):
    """Polls until predicate() is truthy; returns its value or raises AssertionError."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def descendants(pid):
    """Every process below `pid` (its children, theirs, ...), from /proc."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{p}/task/{tid}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            found += kids
            todo += kids
    return found


def web_processes(pid):
    """The WebKit web processes below `pid`."""
    found = []
    for kid in descendants(pid):
        try:
            with open(f"/proc/{kid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(kid)
        except OSError:
            pass
    return found


def end_process(proc):
    """Ends a helper process (SIGTERM, then SIGKILL after 5 s) and closes its output pipe."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout:
        proc.stdout.close()


class DevApi:
    """The local API stand-in on a free loopback port."""

    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", DEV_API, "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        match = re.search(r":(\d+)/?$", line)
        if not match:
            self.__exit__(None, None, None)
            raise RuntimeError(f"the API stand-in did not start: {line!r}")
        self.port = int(match.group(1))
        return self

    def call(self, method, path, body=None):
        """One request to the stand-in itself (its test controls); returns parsed JSON."""
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                     data=body)
        with urllib.request.urlopen(req, timeout=10) as r:
            data = r.read()
        return json.loads(data) if data else None

    def __exit__(self, *exc):
        end_process(self.proc)


class AppProcess:
    def __init__(self, session, proc, stdout_path, stderr_path):
        self.session = session
        self.proc = proc
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=20.0):
        """Waits until the log file holds a line containing text; returns the line."""
        def find():
            for line in self.session.log_lines():
                if text in line:
                    return line
            if self.proc.poll() is not None:
                raise AssertionError(f"app exited ({self.proc.returncode}) before logging "
                                     f"{text!r}; stderr:\n{self.stderr()}")
            return None
        return wait_for(find, timeout, what=f"log line {text!r}")

    def wait_exit(self, timeout=20.0):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self, timeout=20.0):
        """Ends the app as a session logout would (SIGTERM): it saves its window state."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


_open_sessions = []


class Session:
    """A fresh user: folders, display and session bus of its own."""

    def __init__(self, env=None, dev_api=False):
        self.extra_env = env or {}
        self.want_dev_api = dev_api
        self.apps = []
        self.procs = []
        self.failed = False  # set by a failing test while the session is open

    # -- set-up -----------------------------------------------------------------------
    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="zelko-e2e-")
        self.home = os.path.join(self.root, "home")
        self.xdg = {
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        os.makedirs(self.home)
        for path in self.xdg.values():
            os.makedirs(path)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        _open_sessions.append(self)
        try:
            self._start_display()
            self._start_bus()
            if self.want_dev_api:
                self._start_dev_api()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def _start_display(self):
        if WAYLAND:
            return self._start_sway()
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
             "1920x1080x24"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(proc)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display_name = ":" + number
        self.x = xdisplay.Display(self.display_name)
        # Every map of a top-level window is recorded, so a test can say one never happened.
        self.x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self._own_x_clients = self._x_clients()  # the server's and this harness's
        self.maps = []  # ids of windows mapped, in order
        self._pongs = set()
        self._ping_serial = 0

    def _start_sway(self):
        self.sway = sway_display.Sway(self.root, self.xdg["XDG_RUNTIME_DIR"])
        self.display_name = self.sway.display
        self.maps = self.sway.maps  # container ids of windows mapped, in order

    def _start_bus(self):
        servicedir = os.path.join(self.root, "dbus-services")
        os.makedirs(servicedir)
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(servicedir=servicedir))
        proc = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                 "--print-address=1"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.procs.append(proc)
        self.bus_address = proc.stdout.readline().strip()
        if not self.bus_address:
            raise RuntimeError("the session bus did not start")

    def _start_dev_api(self):
        self.dev_api = DevApi().__enter__()
        self.api_port = self.dev_api.port
        self.extra_env.setdefault("ZELKO_DEV_API_PORT", str(self.api_port))

    def api(self, method, path, body=None):
        """Talks to the API stand-in directly (its test controls); returns parsed JSON."""
        return self.dev_api.call(method, path, body)

    def sign_in_before_start(self, email="ada@example.com"):
        """Signs in at the API stand-in and leaves its session cookie in the session file, so
        the app starts signed in."""
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.api_port}/session", method="POST",
            data=json.dumps({"email": email, "password": "zelko-dev"}).encode(),
            headers={"content-type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            cookies = r.headers.get_all("set-cookie") or []
        token = next(c.split(";", 1)[0].split("=", 1)[1] for c in cookies
                     if c.startswith("zelko_session="))
        self.write_config("desktop-session.json", json.dumps({"zelko_session": {
            "value": token, "path": "/", "secure": False, "expires": int(time.time()) + 3600}}))

    def __exit__(self, exc_type=None, *exc):
        if exc_type is not None and not issubclass(exc_type, unittest.SkipTest):
            self.failed = True
        if self in _open_sessions:
            _open_sessions.remove(self)
        for app in self.apps:
            app.kill()
        if getattr(self, "dev_api", None):
            self.dev_api.__exit__(None, None, None)
            self.dev_api = None
        if getattr(self, "x", None):
            self.x.close()
            self.x = None
        if getattr(self, "sway", None):
            self.sway.close()
            self.sway = None
        for proc in reversed(self.procs):
            end_process(proc)
        if self.failed:
            self._print_tails()
        if self.failed or os.environ.get("ZELKO_E2E_KEEP"):
            print("kept", self.root, file=sys.stderr, flush=True)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def _print_tails(self):
        """What the app said before the failure: the end of its log file, of each instance's
        standard error and of any other log in the session's folder (a driver's)."""
        logs = sorted(glob.glob(os.path.join(self.log_dir(), "*.log*")))
        logs += sorted(glob.glob(os.path.join(self.root, "app*.stderr")))
        logs += sorted(glob.glob(os.path.join(self.root, "*.log")))
        out = [f"== the test failed; the session's folder is {self.root}"]
        for path in logs:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
            except OSError:
                continue
            out.append(f"-- {os.path.relpath(path, self.root)}, last {TAIL_LINES} lines:")
            out += lines[-TAIL_LINES:] or ["(empty)"]
        print("\n".join(out), file=sys.stderr, flush=True)

    # -- the app ------------------------------------------------------------------------
    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k in PASSED_ENV or k.startswith(PASSED_ENV_PREFIXES)}
        env.update(self.xdg)
        env.update({
            "HOME": self.home,
            "DISPLAY": self.display_name,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            # Xvfb has no GPU: without this, screenshots show only the first frame.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "GTK_A11Y": "none",
        })
        if WAYLAND:
            del env["DISPLAY"]
            env.update({"WAYLAND_DISPLAY": self.display_name, "GDK_BACKEND": "wayland"})
        env.update(self.extra_env)
        return env

    def start_app(self, *args, binary=None):
        n = len(self.apps)
        out = os.path.join(self.root, f"app{n}.stdout")
        err = os.path.join(self.root, f"app{n}.stderr")
        with open(out, "w") as o, open(err, "w") as e:
            proc = subprocess.Popen([binary or BINARY, *args], env=self.env(), stdout=o, stderr=e,
                                    stdin=subprocess.DEVNULL, cwd=self.home)
        app = AppProcess(self, proc, out, err)
        self.apps.append(app)
        return app

    def second_launch(self, *args, timeout=20.0):
        """Runs another instance to its end; returns (exit status, stdout, stderr)."""
        done = subprocess.run([BINARY, *args], env=self.env(), capture_output=True, text=True,
                              timeout=timeout, cwd=self.home)
        return done.returncode, done.stdout, done.stderr

    # -- the desktop's links ----------------------------------------------------------------
    def install_link_handler(self, binary=None):
        """Makes the binary this user's handler of zelko: links, with the project's own
        installer: its desktop entry and the mimeapps.list line."""
        subprocess.run(["bash", INSTALL_ENTRY, binary or BINARY, BUNDLE_ID], env=self.env(),
                       check=True, capture_output=True, timeout=60)

    def install_browser(self, schemes=("http", "https")):
        """A stand-in for the system browser, the default for links of these schemes: it
        records each address it is given. Returns a function giving the addresses so far."""
        log = os.path.join(self.root, "browser.txt")
        script = os.path.join(self.root, "browser")
        with open(script, "w") as f:
            f.write(BROWSER.format(log=log))
        os.chmod(script, 0o755)
        apps = os.path.join(self.xdg["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        mime_types = [f"x-scheme-handler/{scheme}" for scheme in schemes]
        with open(os.path.join(apps, "zelko-test-browser.desktop"), "w") as f:
            f.write(BROWSER_ENTRY.format(script=script, mime_types="".join(t + ";" for t in mime_types)))
        subprocess.run(["xdg-mime", "default", "zelko-test-browser.desktop", *mime_types],
                       env=self.env(), check=True, capture_output=True, timeout=60)

        def opened():
            try:
                with open(log, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        return opened

    def open_link(self, link, timeout=30.0):
        """Opens a link as the desktop does (gio open, with this user's environment) and
        returns gio's exit status once every launch it started has ended."""
        done = subprocess.run(["/usr/bin/python3", "-c", REAPING_RUNNER, "gio", "open", link],
                              env=self.env(), capture_output=True, text=True, timeout=timeout,
                              cwd=self.home)
        return done.returncode

    def open_links(self, links, timeout=30.0):
        """Opens several links with one launch of their handler, as the desktop does when it
        is given them together; returns once every launch it started has ended."""
        done = subprocess.run(["/usr/bin/python3", "-c", REAPING_RUNNER, "/usr/bin/python3", "-c",
                               LAUNCH_URIS, *links], env=self.env(), capture_output=True,
                              text=True, timeout=timeout, cwd=self.home)
        return done.returncode

    # -- files ----------------------------------------------------------------------------
    def config_dir(self):
        return os.path.join(self.xdg["XDG_CONFIG_HOME"], BUNDLE_ID)

    def log_dir(self):
        return os.path.join(self.xdg["XDG_STATE_HOME"], BUNDLE_ID, "logs")

    def read_config(self, name):
        with open(os.path.join(self.config_dir(), name), encoding="utf-8") as f:
            return f.read()

    def write_config(self, name, text):
        os.makedirs(self.config_dir(), exist_ok=True)
        with open(os.path.join(self.config_dir(), name), "w", encoding="utf-8") as f:
            f.write(text)

    def log_lines(self):
        try:
            with open(os.path.join(self.log_dir(), "zelko-desktop.log"),
                      encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # -- windows --------------------------------------------------------------------------
    def _client_windows(self):
        root = self.x.screen().root
        return root.query_tree().children

    def windows(self):
        """Every top-level window of the app: dicts with the X window, its id, the pid of the
        process that made it, title, mapped, geometry and min size. On Wayland only mapped
        windows exist (a hidden one has no toplevel); their id is sway's container id, and
        the min size is read with min_size()."""
        if WAYLAND:
            return self.sway.windows(BUNDLE_ID)
        out = []
        frame_atom = self.x.intern_atom("_GTK_FRAME_EXTENTS")
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        for w in self._client_windows():
            try:
                name = w.get_wm_name()
                wm_class = w.get_wm_class() or ()
                # The app's windows carry its id as their class; WebKit's helpers do not.
                if not name or BUNDLE_ID not in wm_class:
                    continue
                attrs = w.get_attributes()
                geo = w.get_geometry()
                extents = w.get_full_property(frame_atom, Xatom.CARDINAL)
                left, right, top, bottom = extents.value if extents else (0, 0, 0, 0)
                hints = w.get_wm_normal_hints()
                pid = w.get_full_property(pid_atom, Xatom.CARDINAL)
                out.append({
                    "window": w,
                    "id": w.id,
                    "pid": pid.value[0] if pid else None,
                    "title": name,
                    "mapped": attrs.map_state == X.IsViewable,
                    "width": geo.width - left - right,
                    "height": geo.height - top - bottom,
                    "min_width": hints.min_width if hints else 0,
                    "min_height": hints.min_height if hints else 0,
                })
            except Exception:  # a window may vanish while we look
                continue
        return out

    def min_size(self, info):
        """The smallest size the user can give the window. On Wayland it is asked of the
        compositor by shrinking the window, which stays at that size."""
        if not WAYLAND:
            return info["min_width"], info["min_height"]
        self.sway.command(f"[con_id={info['id']}] resize set 1 1")

        # sway first sets its own floor, then the window's minimum once the app has answered.
        def answered():
            (now,) = [w for w in self.windows() if w["id"] == info["id"]]
            size = now["width"], now["height"]
            return size if size != sway_display.FLOOR else None
        return wait_for(answered, what="the window's minimum size")

    def visible_windows(self, app=None):
        """The mapped windows of the app, or of one instance of it."""
        return [w for w in self.windows()
                if w["mapped"] and (app is None or w["pid"] == app.proc.pid)]

    def wait_visible(self, count, timeout=15.0, app=None):
        """Waits until exactly `count` windows of the app (or of that instance) are visible;
        returns them."""
        found = []

        def check():
            found[:] = self.visible_windows(app)
            return len(found) == count
        wait_for(check, timeout, what=f"{count} visible window(s)")
        return found

    # -- X events -------------------------------------------------------------------------
    def x_events(self):
        """Reads the X events that arrived up to a round trip to the server; records maps
        and ping answers. On Wayland: sway's window events."""
        if WAYLAND:
            return self.sway.read_events()
        self.x.sync()
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type == X.MapNotify:
                self.maps.append(event.window.id)
            elif event.type == X.ClientMessage and event.window.id == self.x.screen().root.id:
                fmt, data = event.data
                if data[0] == self.x.intern_atom("_NET_WM_PING"):
                    self._pongs.add(data[1])

    def ping(self, info, timeout=15.0):
        """Asks the app's window for the window-manager ping and waits for its answer: the
        app's main loop has handled every X event sent to it before. Wayland has no such
        ping: a call to the app's own bus object (its tray item) is answered from its main
        loop."""
        if WAYLAND:
            item = [f"org.kde.StatusNotifierItem-{info['pid']}-1", "--object-path",
                    "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierItem", "Status"]
            wait_for(lambda: subprocess.run(["gdbus", "call", "--session", "--dest", *item],
                                            env=self.env(), capture_output=True,
                                            timeout=timeout).returncode == 0,
                     timeout, what="the answer to a ping")
            self.x_events()
            return
        self._ping_serial += 1
        serial = self._ping_serial
        event = protocol.event.ClientMessage(
            window=info["window"], client_type=self.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [self.x.intern_atom("_NET_WM_PING"), serial, info["id"], 0, 0]))
        info["window"].send_event(event)

        def answered():
            self.x_events()
            return serial in self._pongs
        wait_for(answered, timeout, what="the answer to a ping")

    def _x_clients(self):
        return {c.resource_base for c in self.x.res_query_clients().clients}

    def wait_other_x_clients_gone(self, timeout=15.0):
        """Waits until this harness is the display's only client: every request of an app
        that has ended is then handled, its windows included. On Wayland: sway's events up
        to a round trip, once the app has ended."""
        if WAYLAND:
            return self.x_events()
        wait_for(lambda: self._x_clients() == self._own_x_clients, timeout,
                 what="the app's display connection to close")
        self.x_events()

    def close_window(self, info):
        """Asks the window to close, as its close button would (WM_DELETE_WINDOW; on Wayland
        the compositor's close request)."""
        if WAYLAND:
            return self.sway.command(f"[con_id={info['id']}] kill")
        w = info["window"]
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event)
        self.x.flush()


def config_json(session, name):
    return json.loads(session.read_config(name))


class _Result(unittest.TextTestResult):
    """Marks the sessions open at a failure, so a session a whole class shares also reports
    and keeps its folder when one of its tests fails."""

    @staticmethod
    def _mark():
        for session in _open_sessions:
            session.failed = True

    def addFailure(self, test, err):
        self._mark()
        super().addFailure(test, err)

    def addError(self, test, err):
        self._mark()
        super().addError(test, err)

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self._mark()
        super().addSubTest(test, subtest, err)


def main():
    unittest.main(verbosity=2, testRunner=unittest.TextTestRunner(resultclass=_Result,
                                                                    verbosity=2))
