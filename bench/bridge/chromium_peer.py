"""The peer the start-up row is compared with: the embedded interface (web/) served over
loopback in Debian's Chromium as an app window (`chromium --app=URL`, a fresh profile),
started through the same exec-stamping wrapper under a fresh Xvfb, and measured the same way
as the desktop: exec to the page's load event, and the PSS of its process tree after load.

The load event is read in the page by a small script the server adds to index.html, which
posts performance.timeOrigin + loadEventStart back (no WebDriver for Chromium here).

Chromium refuses to run as root with its sandbox on; as root the peer runs as `nobody`
(setpriv), so its renderers stay sandboxed as the desktop's web processes are. A Chromium the
bench installed is removed again when it is done (see remove()).
"""
import http.server
import json
import os
import pwd
import queue
import shutil
import subprocess
import tempfile
import threading
import time

import harness
import process_memory

CHROMIUM = "chromium"
LOAD_PATH = "/__bench/load"
LOAD_SCRIPT = b"""addEventListener('load', () => setTimeout(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  navigator.sendBeacon('/__bench/load', JSON.stringify(
      {origin: performance.timeOrigin, load: nav ? nav.loadEventStart : -1}));
}));
"""
# The same policy the desktop sends with its assets, less its own schemes and API hosts.
CSP = ("default-src 'self'; connect-src 'self'; img-src 'self' blob: data: https:; "
       "style-src 'self'; font-src 'self'; script-src 'self'; worker-src 'self' blob:; "
       "object-src 'none'; frame-src 'none'; base-uri 'none'")
MAX_POST = 4096
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".png": "image/png", ".svg": "image/svg+xml"}


def find_or_install():
    """The Chromium executable, installed with apt when missing (as root): (path, None,
    installed now) or (None, why not, False)."""
    path = shutil.which(CHROMIUM)
    if path:
        return path, None, False
    if os.geteuid() != 0:
        return None, "chromium is not installed and installing it needs root", False
    try:
        _apt("install", "--no-install-recommends", CHROMIUM)
    except (OSError, subprocess.SubprocessError) as e:
        return None, f"apt-get install {CHROMIUM} failed: {_last_line(e)}", False
    path = shutil.which(CHROMIUM)
    if not path:
        return None, f"{CHROMIUM} is still missing after apt-get", True
    return path, None, True


def remove():
    """Takes out again what find_or_install put in: an installed browser handles https
    links, and the end-to-end tests rely on this machine having none. apt keeps the
    package, so the next run installs it from the local cache. A line on failure."""
    try:
        _apt("remove", CHROMIUM)
        return None
    except (OSError, subprocess.SubprocessError) as e:
        return f"apt-get remove {CHROMIUM} failed: {_last_line(e)}"


def _apt(*args):
    subprocess.run(["apt-get", "-y", *args], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   check=True, timeout=900)


def _last_line(error):
    detail = (getattr(error, "stderr", b"") or b"").decode(errors="replace").strip()
    return (detail.splitlines()[-1:] or [str(error)])[0]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/":
            path = "/index.html"
        if path == LOAD_PATH + ".js":
            return self._send(200, LOAD_SCRIPT, TYPES[".js"])
        name = os.path.basename(path)
        full = os.path.join(self.server.web_dir, name)
        if path != "/" + name or not os.path.isfile(full):
            return self._send(404, b"not found", "text/plain")
        with open(full, "rb") as f:
            body = f.read()
        if name == "index.html":
            body = body.replace(b"</head>",
                                b'<script src="' + LOAD_PATH.encode() + b'.js"></script></head>', 1)
        self._send(200, body, TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        if self.path != LOAD_PATH or not 0 < length <= MAX_POST:
            return self._send(400, b"", "text/plain")
        try:
            self.server.loads.put(json.loads(self.rfile.read(length)))
        except ValueError:
            pass
        self._send(204, b"", "text/plain")

    def _send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(body)))
        self.send_header("content-security-policy", CSP)
        self.send_header("cache-control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class WebServer:
    """web/ on a free loopback port, for the whole bench."""

    def __enter__(self):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.web_dir = os.path.join(harness.SOURCE_DIR, "web")
        self.httpd.loads = queue.Queue()
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/index.html"

    def next_load(self, timeout):
        return self.httpd.loads.get(timeout=timeout)


class Peer:
    """Starts Chromium on `server`'s page, as the desktop is started (same wrapper)."""

    name = "chromium"
    optional = True  # a browser that fails skips its row, not the bench

    def __init__(self, executable, wrapper, server):
        self.executable = executable
        self.wrapper = wrapper
        self.server = server
        self.user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None

    def start(self):
        while not self.server.httpd.loads.empty():  # a late report of an earlier run
            self.server.httpd.loads.get_nowait()
        stamp = tempfile.mktemp(prefix="zelko-bench-stamp-")
        session = harness.Session().__enter__()
        try:
            return self._start(session, stamp)
        except BaseException:
            session.__exit__(None, None, None)
            raise
        finally:
            if os.path.exists(stamp):
                os.unlink(stamp)

    def _start(self, session, stamp):
        # A fresh profile, home and runtime folder the browser's user owns.
        home = tempfile.mkdtemp(prefix="zelko-peer-")
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = {**session.env(), "ZELKO_BENCH_STAMP": stamp, "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"),
               "XDG_RUNTIME_DIR": runtime}
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        command = [self.wrapper]
        if self.user:
            for folder, _, files in os.walk(home):
                for p in [folder, *(os.path.join(folder, f) for f in files)]:
                    os.chown(p, self.user.pw_uid, self.user.pw_gid)
            # The wrapper's stamp is written before the drop, so it stays root's to write.
            command += ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                        "--clear-groups", "--"]
            # The private session bus admits only its own user.
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        command += [self.executable, f"--app={self.server.url}", f"--user-data-dir={home}/profile",
                    "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                    "--window-size=1280,840"]  # the product window's default size
        log = open(os.path.join(session.root, "chromium.log"), "w")
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, cwd=home)
        log.close()
        session.procs.append(proc)
        harness.wait_for(lambda: os.path.exists(stamp) and os.path.getsize(stamp) > 0, 30.0,
                         what="the exec stamp")
        with open(stamp) as f:
            pid, clock = f.read().split()
        return PeerRun(session, proc, home, int(pid), float(clock) * 1000.0, self.server)


class PeerRun:
    def __init__(self, session, proc, home, pid, exec_ms, server):
        self.session = session
        self.proc = proc
        self.home = home
        self.pid = pid
        self.exec_ms = exec_ms
        self.server = server

    def load_ms(self):
        deadline = time.monotonic() + 60.0
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"chromium exited ({self.proc.returncode}) before its page "
                                   f"loaded; see {self.session.root}/chromium.log")
            try:
                t = self.server.next_load(timeout=0.5)
                break
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise RuntimeError("chromium's page did not load within 60 s")
        if not t.get("load", -1) > 0:
            raise RuntimeError(f"chromium's page reported no load event: {t}")
        return t["origin"] + t["load"] - self.exec_ms

    def idle_memory(self):
        return process_memory.idle_tree_memory(self.pid)

    def close(self):
        try:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        finally:
            self.session.__exit__(None, None, None)
            shutil.rmtree(self.home, ignore_errors=True)
