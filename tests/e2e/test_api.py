"""The page's API calls through the shell, against the local API stand-in, driven through
WebDriver: the request policy, limits, session cookies and their file, the device header
and the unread badge."""
import json
import os
import socket
import time
import unittest

import harness
from buspeer import BusPeer
from harness import Session, wait_for
from webdriver import Driver

SIGN_IN = {"path": "/api/zelko/session", "method": "POST",
           "headers": {"content-type": "application/json"},
           "body": json.dumps({"email": "ada@example.com", "password": "zelko-dev"})}


def request(path, method="GET", headers=None, body=None):
    r = {"path": path, "method": method, "headers": headers or {}}
    if body is not None:
        r["body"] = body
    return {"request": r}


def ready(driver):
    driver.wait_script("return document.body && document.body.dataset.ready")
    return driver


def badge_count(update):
    """(count, count-visible) of a launcher entry update."""
    props = update.args[1]
    return props.get("count"), props.get("count-visible")


class ApiRequests(unittest.TestCase):
    """One app for the cases that do not depend on each other's state."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(cls.s.__exit__, None, None, None)
        cls.d = Driver(cls.s.env(), harness.BINARY)
        cls.addClassCleanup(cls.d.quit)
        ready(cls.d)

    def call(self, *args, **kwargs):
        return self.d.invoke("api_request", request(*args, **kwargs))

    def test_refusals_before_the_network_and_limits(self):
        s = self.s
        # Each refused request carries a mark that no request reaching the server may hold.
        refused = [
            (request("/api/zelko/echo?refused", "PUT"), "The native API method is not allowed"),
            (request("/api/zelko/echo?refused", "get"), "The native API method is not allowed"),
            (request("/api/zelko/echo?refused", "GET", body="x"),
             "A read-only native API request cannot carry a body"),
            (request("/api/zelko/echo?refused", "POST", body="x" * 2_097_153),
             "The native API request is too large"),
            (request("/api/echo?refused"), "The native API path is outside the Zelko API boundary"),
            (request("/api/zelko/../echo?refused"), "The native API path is not valid"),
            (request("/api/zelko/echo?refused", headers={"accept": "a\nb"}),
             "A native API header value is not valid"),
        ]
        s.api("DELETE", "/_test/requests")
        for args, text in refused:
            self.assertEqual(self.d.invoke("api_request", args), ("error", text), args["request"]["method"])
        # A request sent after them has reached the server: anything of theirs would have too.
        self.assertEqual(self.call("/api/zelko/echo?sentinel")[1]["status"], 200)
        arrived = s.api("GET", "/_test/requests")["requests"]
        self.assertIn("GET /echo?sentinel", arrived)
        self.assertEqual([r for r in arrived if "refused" in r], [])

        status, reply = self.call("/api/zelko/echo", "POST", body="y" * 2_097_152)
        self.assertEqual(status, "ok")
        self.assertEqual(json.loads(reply["body"])["bodyLength"], 2_097_152)
        status, reply = self.call("/api/zelko/echo", "GET", body="")
        self.assertEqual(status, "ok")
        self.assertEqual(json.loads(reply["body"])["bodyLength"], 0)

    def test_answers_come_back_unchanged_or_refused(self):
        status, reply = self.call("/api/zelko/_test/redirect")
        self.assertEqual(status, "ok")
        self.assertEqual(reply["status"], 302)
        self.assertNotIn("location", reply["headers"])

        status, reply = self.call("/api/zelko/_test/bytes/10485760")
        self.assertEqual(status, "ok")
        self.assertEqual(len(reply["body"]), 10_485_760)
        self.assertEqual(self.call("/api/zelko/_test/bytes/10485761"),
                         ("error", "The native API response is too large"))
        self.assertEqual(self.call("/api/zelko/_test/non-utf8"),
                         ("error", "The native API returned an unsupported response"))
        status, reply = self.call("/api/zelko/_test/status/500?body=oops")
        self.assertEqual((status, reply["status"], reply["body"]), ("ok", 500, "oops"))

        status, reply = self.call(
            "/api/zelko/echo?header=vary:a&header=vary:b&header=content-disposition:x%E9")
        self.assertEqual(reply["headers"].get("vary"), "a")
        self.assertNotIn("content-disposition", reply["headers"])

    def test_large_strings_arrive_and_come_back_byte_for_byte(self):
        # Each body goes out in a request and comes back inside the echo's JSON answer, so
        # both directions carry it; compared in the page, where the strings are exact.
        results = self.d.execute_async(r"""
            const done = arguments[arguments.length - 1];
            const send = (body) => window.zelko.invoke('api_request', {request: {
                path: '/api/zelko/echo', method: 'POST', headers: {}, body}});
            const utf8 = (s) => new TextEncoder().encode(s).length;
            (async () => {
              const bodies = {
                ascii: 'x'.repeat(1 << 20),
                multiByte: 'é€ß'.repeat(40000),
                emojiAcross: 'a'.repeat(65535) + '\u{1F600}' + 'b',
                emojiBelow: 'a'.repeat(65533) + '\u{1F600}',
                escapes: '"\\\n\u0000\u2028'.repeat(30000),
              };
              const out = {};
              for (const [name, body] of Object.entries(bodies)) {
                const args = {request: {path: '/api/zelko/echo', method: 'POST', headers: {}, body}};
                const r = await window.zelko.invoke('api_request', args);
                const echoed = JSON.parse(r.body);
                out[name] = [Object.keys(r).join(), echoed.body === body,
                             echoed.bodyLength === utf8(body), args.request.body === body];
              }
              // The reply's own large string holds the multi-byte text as the server wrote it.
              const r = await send('\u00e9'.repeat(70000));
              out.replyText = r.body.includes('\u00e9'.repeat(70000));
              // A lone surrogate fails as a short one does; a large string at the top too.
              const fail = (p) => p.then((v) => ['ok', v], (e) => ['error', String(e)]);
              out.lone = [await fail(send('a\uD800')),
                          await fail(send('a'.repeat(70000) + '\uD800'))];
              out.top = await fail(window.zelko.invoke('get_release_info', {pad: 'x'.repeat(70000)}));
              return out;
            })().then(done, (e) => done({error: String(e)}));
        """)
        self.assertNotIn("error", results)
        for name in ("ascii", "multiByte", "emojiAcross", "emojiBelow", "escapes"):
            self.assertEqual(results[name], ["status,headers,body", True, True, True], name)
        self.assertEqual(results["replyText"], True)
        short, large = results["lone"]
        self.assertEqual(short[0], "error")
        self.assertEqual(large, short)
        self.assertEqual(results["top"][0], "ok")

    def test_headers_sent_with_every_request(self):
        status, reply = self.call("/api/zelko/echo", headers={
            "Accept": "text/plain", "X-Custom": "no", "Cookie": "stolen=1",
            "Authorization": "Bearer x", "Origin": "https://evil.example", "range": "bytes=0-1"})
        self.assertEqual(status, "ok")
        sent = json.loads(reply["body"])["headers"]
        names = [name for name, _ in sent]
        device = json.loads(self.s.read_config("desktop-device.json"))["id"]
        self.assertIn(["x-zelko-device", device], sent)
        self.assertIn(["origin", "https://app.zelko.example"], sent)
        self.assertIn(["user-agent", "Zelko Desktop/0.2.16"], sent)
        self.assertIn(["accept", "text/plain"], sent)
        self.assertIn(["range", "bytes=0-1"], sent)
        for name in ("x-custom", "authorization"):
            self.assertNotIn(name, names)
        self.assertEqual(names.count("origin"), 1)
        self.assertNotIn("stolen=1", json.dumps(sent))
        self.assertEqual(self.d.invoke("device_identity")[1]["id"], device)

    def test_overlapping_requests_all_come_back_right(self):
        results = self.d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const calls = Array.from({length: 200}, (_, i) => window.zelko.invoke('api_request',"
            "  {request: {path: '/api/zelko/echo?i=' + i + '&delay_ms=' + (i % 7) * 5,"
            "             method: 'GET', headers: {}}})"
            "  .then((r) => JSON.parse(r.body).query === 'i=' + i + '&delay_ms=' + (i % 7) * 5));"
            "Promise.all(calls).then((ok) => done(ok.filter(Boolean).length), (e) => done(String(e)));",
            timeout=120)
        self.assertEqual(results, 200)

    def test_unread_badge_signal(self):
        with BusPeer(self.s.bus_address) as bus:
            badge = bus.record("com.canonical.Unity.LauncherEntry", "Update")
            for rooms in (3, 0, -1, None, 1500, 7):
                self.assertEqual(self.d.invoke("set_unread_badge", {"rooms": rooms}), ("ok", None))
            # The last count is the sentinel: what the earlier calls sent arrived before it.
            updates = badge.wait(lambda got: any(badge_count(u) == (7, True) for u in got),
                                 what="the badge update for 7")
        self.assertEqual([badge_count(u) for u in updates],
                         [(3, True), (0, False), (0, False), (0, False), (1500, True), (7, True)])
        for update in updates:
            self.assertEqual(update.body.get_type_string(), "(sa{sv})")
            self.assertEqual(update.args[0], f"application://{harness.BUNDLE_ID}.desktop")
            props = update.body.get_child_value(1)
            self.assertEqual([props.lookup_value(k, None).get_type_string()
                              for k in ("count", "count-visible")], ["x", "b"])


class SessionCookies(unittest.TestCase):
    def test_cookies_with_max_age_survive_a_restart_in_an_owner_only_file(self):
        with Session(dev_api=True) as s:
            d = ready(Driver(s.env(), harness.BINARY))
            try:
                self.assertEqual(d.invoke("api_request", {"request": SIGN_IN})[1]["status"], 200)
                # A cookie without expiry lives in memory only.
                d.invoke("api_request", request("/api/zelko/echo?header=set-cookie:temp%3D1%3B%20Path%3D/"))
                status, reply = d.invoke("api_request", request("/api/zelko/echo"))
                cookie = dict(json.loads(reply["body"])["headers"]).get("cookie", "")
                self.assertIn("temp=1", cookie)
                self.assertNotIn("zelko_secure_check", cookie, "secure cookies stay off http")
            finally:
                d.quit()
            path = os.path.join(s.config_dir(), "desktop-session.json")
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            text = s.read_config("desktop-session.json")
            stored = json.loads(text)
            self.assertEqual(sorted(stored), ["zelko_secure_check", "zelko_session"])
            self.assertNotIn(" ", text.replace("Zelko Desktop", ""), "compact format")

            # The first instance has ended, and its single-instance claim with it: a launch
            # before that would be handed over to it and never become the new session.
            s.wait_other_x_clients_gone()
            d = ready(Driver(s.env(), harness.BINARY))
            try:
                status, reply = d.invoke("api_request", request("/api/zelko/me"))
                self.assertEqual(reply["status"], 200)
                # Signing out expires the cookies, and the file goes with them.
                d.invoke("api_request", request("/api/zelko/session", "DELETE"))
                self.assertFalse(os.path.exists(path))
            finally:
                d.quit()

    def test_an_unusable_session_file_gives_an_empty_jar_and_stays_until_the_next_write(self):
        future = int(time.time()) + 3600
        for text in ["not json",
                     json.dumps({"zelko_session": {"value": "v", "path": "/", "expires": future}}),
                     json.dumps({"zelko_session": {"value": "v", "path": "/", "secure": False,
                                                   "expires": -5}})]:
            with Session(dev_api=True) as s:
                s.write_config("desktop-session.json", text)
                # The page's account check on load must not end the session: that would be
                # the write that replaces the file.
                s.api("PUT", "/_test/unauthorized", json.dumps(
                    {"path": "/me", "body": json.dumps({"error": "reauthentication-required"})}
                ).encode())
                d = ready(Driver(s.env(), harness.BINARY))
                try:
                    status, reply = d.invoke("api_request", request("/api/zelko/echo"))
                    self.assertNotIn("cookie", dict(json.loads(reply["body"])["headers"]))
                    self.assertEqual(s.read_config("desktop-session.json"), text)
                    d.invoke("api_request", {"request": SIGN_IN})
                    self.assertIn("zelko_session", json.loads(s.read_config("desktop-session.json")))
                finally:
                    d.quit()

    def test_concurrent_cookie_updates_end_with_the_file_equal_to_the_jar(self):
        with Session(dev_api=True) as s:
            d = ready(Driver(s.env(), harness.BINARY))
            try:
                done = d.execute_async(
                    "const done = arguments[arguments.length - 1];"
                    "const calls = Array.from({length: 60}, (_, i) => window.zelko.invoke('api_request',"
                    "  {request: {path: '/api/zelko/echo?header=set-cookie:c' + (i % 12) + '%3D' + i +"
                    "   '%3B%20Max-Age%3D600', method: 'GET', headers: {}}}));"
                    "Promise.all(calls).then(() => done(true), (e) => done(String(e)));", timeout=120)
                self.assertIs(done, True)
                status, reply = d.invoke("api_request", request("/api/zelko/echo"))
                sent = dict(json.loads(reply["body"])["headers"])["cookie"]
                jar = dict(pair.split("=", 1) for pair in sent.split("; "))
            finally:
                d.quit()
            stored = {name: c["value"] for name, c in json.loads(s.read_config("desktop-session.json")).items()}
            self.assertEqual(len(stored), 12)
            self.assertEqual(stored, jar)


def bind_loopback(sock):
    sock.bind(("127.0.0.1", 0))
    return sock.getsockname()[1]


class Unreachable(unittest.TestCase):
    def test_nothing_listening(self):
        # Bound but not listening: connections are refused, and no one else can take the port.
        with socket.socket() as probe, Session(
                env={"ZELKO_DEV_API_PORT": str(bind_loopback(probe))}) as s:
            d = ready(Driver(s.env(), harness.BINARY))
            try:
                self.assertEqual(d.invoke("api_request", request("/api/zelko/me")),
                                 ("error", "Zelko could not reach the API. Try again in a moment."))
                line = wait_for(lambda: [l for l in s.log_lines() if "native API request failed: " in l],
                                what="the warning")[0]
                self.assertIn("[WARN]", line)
            finally:
                d.quit()


if __name__ == "__main__":
    harness.main()
