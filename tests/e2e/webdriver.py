"""A small W3C WebDriver client for WebKitWebDriver: enough to start a session on the app
and run script in its product page."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_inodes(port):
    """Socket inodes listening on this TCP port, from /proc/net."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":  # LISTEN
                found.add(fields[9])
    return found


def connected_ports(pid):
    """Remote ports of the TCP connections process pid holds open, from /proc/net."""
    return _socket_ports(pid, "01", 2)  # ESTABLISHED, the remote address


def listening_ports(pid):
    """The TCP ports process pid listens on, from /proc/net."""
    return _socket_ports(pid, "0A", 1)  # LISTEN, the local address


def _socket_ports(pid, state, column):
    ports = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == state:
                ports[fields[9]] = int(fields[column].rsplit(":", 1)[1], 16)
    found = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in ports:
            found.add(ports[target[8:-1]])
    return found


def owns_listener(pid, port):
    """Whether process pid holds a socket listening on port (so no one else answers there)."""
    inodes = listening_inodes(port)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return True
    return False


class Driver:
    """Starts WebKitWebDriver, which launches the app with `args`; one session. The output
    of the driver and of the app it launches goes to the file `log`, by default driver.log
    in the test session's folder (beside its HOME), which a failing test prints."""

    def __init__(self, env, binary, args=("--automation",), timeout=30.0, log=None,
                 session=True):
        """With session=False only the driver starts; new_session() then asks for one."""
        self.session = None
        self.proc = None
        if log is None and env.get("HOME"):
            log = os.path.join(os.path.dirname(env["HOME"]), "driver.log")
        try:
            self._start_driver(env, timeout, log)
            if session:
                self.session = self.new_session(binary, args, timeout)
        except BaseException:
            self.quit()
            raise

    def new_session(self, binary, args=("--automation",), timeout=30.0):
        """Has the driver launch the app with `args`; returns the session's id."""
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        return self._request("POST", "/session", caps, timeout=timeout)["sessionId"]

    def _start_driver(self, env, timeout, log, attempts=5):
        # The port is free when chosen, but another process may take it before the driver
        # binds it: the driver then exits, and a new port is tried. Only a port the driver
        # itself listens on is used, so nothing else can answer in its place.
        deadline = time.monotonic() + timeout
        for _ in range(attempts):
            self.port = free_port()
            self.base = f"http://127.0.0.1:{self.port}"
            with open(log or os.devnull, "a") as out:
                self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                             env=env, stdout=out, stderr=out)
            while self.proc.poll() is None:
                if owns_listener(self.proc.pid, self.port):
                    self._request("GET", "/status")
                    return
                if time.monotonic() > deadline:
                    raise WebDriverError(f"WebKitWebDriver did not listen on {self.port}")
                time.sleep(0.05)
        raise WebDriverError(f"WebKitWebDriver exited {attempts} times before listening")

    def _request(self, method, path, body=None, timeout=60.0):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def _s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self._request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60.0):
        """Runs script whose last argument is the callback to call with the result."""
        return self._request("POST", self._s("/execute/async"),
                             {"script": script, "args": list(args)}, timeout=timeout)

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge: ("ok", value) or ("error", text)."""
        return tuple(self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.zelko.invoke(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v]), (e) => done(['error', String(e)]));",
            command, args if args is not None else {}))

    def url(self):
        return self._request("GET", self._s("/url"))

    def navigate(self, url):
        return self._request("POST", self._s("/url"), {"url": url})

    def wait_script(self, script, timeout=15.0, *args):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for: {script}")
            time.sleep(0.05)

    def quit(self):
        # The programs the driver started: ended by it when the session goes, unless the
        # driver itself is ended first, which would leave them running.
        started = _children(self.proc.pid) if self.proc is not None else []
        try:
            if self.session:
                self._request("DELETE", self._s(""), timeout=10)
        except (OSError, WebDriverError):
            pass
        finally:
            if self.proc is not None:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            for pid in started:
                _end(pid)


def _children(pid):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return found


def _end(pid, timeout=10.0):
    """Asks a process to end and waits until it has (it is not our child: polled)."""
    def alive():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False
    if not alive():
        return
    try:
        os.kill(pid, 15)
    except OSError:
        return
    deadline = time.monotonic() + timeout
    while alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    if alive():
        try:
            os.kill(pid, 9)
        except OSError:
            pass
