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


class Driver:
    """Starts WebKitWebDriver, which launches the app with `args`; one session."""

    def __init__(self, env, binary, args=("--automation",), timeout=30.0):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.session = self._request("POST", "/session", caps, timeout=timeout)["sessionId"]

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
        try:
            if getattr(self, "session", None):
                self._request("DELETE", self._s(""), timeout=10)
        except (OSError, WebDriverError):
            pass
        finally:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
