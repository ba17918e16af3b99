#!/usr/bin/python3
"""Self-test of the local API stand-in: run with /usr/bin/python3 test_server.py."""

import base64
import hashlib
import http.client
import io
import json
import os
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server  # noqa: E402

SIGN_IN = json.dumps({"email": "ada@example.com", "password": server.DEV_PASSWORD})
# The verifier and challenge a shell would make (RFC 7636, S256).
VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
DEVICE = {"deviceId": "3f2a", "deviceLabel": "Ada's laptop", "devicePlatform": "linux"}
JSON = {"content-type": "application/json"}
START = 1_800_000_000.25  # 2027-01-15T08:00:00.250Z


class StandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = server.make_server(0)
        cls.server.log = io.StringIO()  # keeps the summary readable
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.server.reset_state()
        self.now = START
        self.server.clock = lambda: self.now
        self.conn = self.connect()

    def tearDown(self):
        self.conn.close()

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)

    def call(self, method, target, body=None, headers=None, conn=None):
        conn = conn or self.conn
        conn.request(method, target, body=body, headers=headers or {})
        response = conn.getresponse()
        return response, response.read()

    def sign_in(self):
        response, body = self.call("POST", "/session", SIGN_IN,
                                   {"content-type": "application/json"})
        self.assertEqual(response.status, 200, body)
        cookies = response.headers.get_all("set-cookie")
        token = cookies[0].split(";", 1)[0]
        return cookies, token, json.loads(body)

    def test_sign_in_me_and_sign_out(self):
        response, body = self.call("POST", "/session",
                                   json.dumps({"email": "ada@example.com",
                                               "password": "wrong"}))
        self.assertEqual(response.status, 401)
        self.assertEqual(json.loads(body)["error"], "invalid-credentials")
        self.assertIsNone(response.headers.get("set-cookie"))

        cookies, token, signed_in = self.sign_in()
        self.assertEqual(signed_in["user"]["email"], "ada@example.com")
        self.assertEqual(len(cookies), 2)
        self.assertRegex(cookies[0], r"^zelko_session=[\w-]{20,}; Path=/; "
                                     r"Max-Age=1209600; HttpOnly; SameSite=Lax$")
        self.assertNotIn("Secure", cookies[0])
        self.assertIn("; Secure", cookies[1])
        self.assertIn("Max-Age=1209600", cookies[1])

        response, body = self.call("GET", "/me", headers={"cookie": token})
        self.assertEqual((response.status, json.loads(body)), (200, signed_in))

        response, body = self.call("DELETE", "/session", headers={"cookie": token})
        self.assertEqual((response.status, body), (204, b""))
        expired = response.headers.get_all("set-cookie")
        self.assertEqual([c.split(";", 1)[0] for c in expired],
                         ["zelko_session=", "zelko_secure_check="])
        self.assertTrue(all("Max-Age=0" in c for c in expired))

        for cookie in (token, None, "zelko_session=unknown"):
            response, body = self.call("GET", "/me",
                                       headers={"cookie": cookie} if cookie else {})
            self.assertEqual(response.status, 401)
            self.assertEqual(json.loads(body)["error"], "unauthenticated")

    def test_echo(self):
        cases = [
            # method, target, body, headers, expected path, query, body, base64
            ("GET", "/echo", None, {}, "/echo", None, "", False),
            ("GET", "/echo/a/b?", None, {}, "/echo/a/b", "", "", False),
            ("POST", "/echo?x=1&x=2", "h\u00e9".encode(), {}, "/echo", "x=1&x=2",
             "h\u00e9", False),
            ("PATCH", "/echo/%2e", b"\xff\x00", {}, "/echo/%2e", None, "/wA=", True),
            ("get", "/echo", None, {}, "/echo", None, "", False),
        ]
        for method, target, body, headers, path, query, text, b64 in cases:
            with self.subTest(method=method, target=target):
                response, raw = self.call(method, target, body, headers)
                self.assertEqual(response.status, 200)
                echo = json.loads(raw)
                self.assertEqual(
                    (echo["method"], echo["path"], echo["query"], echo["body"],
                     echo["bodyBase64"], echo["bodyLength"]),
                    (method, path, query, text, b64, len(body or b"")))

        self.conn.putrequest("GET", "/echo")
        for name, value in (("X-Dup", "1"), ("x-dup", "2"), ("Accept", "a/b")):
            self.conn.putheader(name, value)
        self.conn.endheaders()
        echo = json.loads(self.conn.getresponse().read())
        self.assertIn(["x-dup", "1"], echo["headers"])
        self.assertIn(["x-dup", "2"], echo["headers"])
        self.assertIn(["accept", "a/b"], echo["headers"])

    def test_controls(self):
        cases = [
            # target, status, content type, check of the body, extra headers
            ("/_test/status/418", 418, "application/json",
             lambda b: json.loads(b) == {"status": 418}, {}),
            ('/_test/status/401?body={"error":"reauthentication-required"}', 401,
             "application/json",
             lambda b: json.loads(b)["error"] == "reauthentication-required", {}),
            ("/_test/redirect?location=/me", 302, "application/json",
             lambda b: True, {"location": ["/me"]}),
            ("/_test/non-utf8", 200, "text/plain; charset=iso-8859-1",
             lambda b: not _is_utf8(b), {}),
            ("/_test/bytes/5?type=text", 200, "text/plain; charset=utf-8",
             lambda b: b == b"01234", {}),
            ("/echo?header=vary:a&header=Vary:b&header=content-disposition:x%E9",
             200, "application/json", lambda b: True,
             {"vary": ["a", "b"], "content-disposition": ["x\u00e9"]}),
            ("/_test/status/204?delay_ms=1", 204, None, lambda b: b == b"", {}),
            ("/nowhere", 404, "application/json", lambda b: True, {}),
        ]
        for target, status, content_type, check, headers in cases:
            with self.subTest(target=target):
                response, body = self.call("GET", target)
                self.assertEqual(response.status, status)
                self.assertEqual(response.headers.get("content-type"), content_type)
                self.assertTrue(check(body), body)
                for name, values in headers.items():
                    # http.client decodes header bytes as latin-1: 0xE9 is "é".
                    self.assertEqual(response.headers.get_all(name), values)

    def test_big_body_streams_and_keeps_the_connection(self):
        size = 10 * 1024 * 1024 + 1
        response, body = self.call("GET", f"/_test/bytes/{size}")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers["content-type"], "application/octet-stream")
        self.assertEqual(len(body), size)
        self.assertTrue(_is_utf8(body))
        response, body = self.call("GET", "/_test/connections")
        self.assertEqual(json.loads(body), {"connections": 1})

    def test_drop_closes_without_a_response(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"GET /_test/drop HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(sock.recv(100), b"")
        with self.assertRaises(http.client.IncompleteRead):
            self.call("GET", "/_test/drop?partial=1")

    def test_connection_count(self):
        for _ in range(20):
            self.call("GET", "/echo")
        self.assertEqual(json.loads(self.call("GET", "/_test/connections")[1]),
                         {"connections": 1})
        other = self.connect()
        self.call("GET", "/me", conn=other)
        other.close()
        self.assertEqual(json.loads(self.call("GET", "/_test/connections")[1]),
                         {"connections": 2})

    def test_request_record(self):
        self.call("GET", "/echo?a=1")
        self.call("post", "/nowhere")
        self.call("PUT", "/_test/requests")  # refused, and not recorded
        recorded = ["GET /echo?a=1", "post /nowhere"]
        self.assertEqual(json.loads(self.call("GET", "/_test/requests")[1]),
                         {"requests": recorded})
        self.assertEqual(json.loads(self.call("DELETE", "/_test/requests")[1]),
                         {"requests": recorded})
        self.call("GET", "/me")
        self.assertEqual(json.loads(self.call("GET", "/_test/requests")[1]),
                         {"requests": ["GET /me"]})
        self.call("POST", "/_test/reset")
        self.assertEqual(json.loads(self.call("GET", "/_test/requests")[1]),
                         {"requests": []})

    def test_unauthorized_answers_for_a_count_or_until_cleared(self):
        _, token, _ = self.sign_in()
        me = {"cookie": token}
        refused = json.dumps({"path": "/me", "count": 2,
                              "body": '{"error":"expired"}'})
        self.assertEqual(self.call("PUT", "/_test/unauthorized", refused)[0].status, 200)
        self.assertEqual(self.call("GET", "/echo")[0].status, 200, "another path")
        for _ in range(2):
            response, body = self.call("GET", "/me", headers=me)
            self.assertEqual((response.status, body), (401, b'{"error":"expired"}'))
        self.assertEqual(self.call("GET", "/me", headers=me)[0].status, 200, "used up")

        # Any path, with the default body, until cleared; the controls stay reachable.
        self.call("PUT", "/_test/unauthorized", json.dumps({"path": None}))
        for target in ("/me", "/echo", "/session/workspace"):
            response, body = self.call("GET", target, headers=me)
            self.assertEqual((response.status, json.loads(body)["error"]),
                             (401, "unauthenticated"), target)
        self.assertEqual(self.call("GET", "/_test/requests")[0].status, 200)
        self.assertEqual(self.call("DELETE", "/_test/unauthorized")[0].status, 204)
        self.assertEqual(self.call("GET", "/me", headers=me)[0].status, 200)

        for bad in ('{"path": "me"}', '{"path": "/_test/requests"}', '{"count": 0}',
                    '{"count": true}', '{"body": 1}', '{"status": 403}', "[]", "x"):
            self.assertEqual(self.call("PUT", "/_test/unauthorized", bad)[0].status, 400, bad)
        self.assertEqual(self.call("GET", "/me", headers=me)[0].status, 200, "nothing set")

    def test_hold_keeps_the_next_request_until_released(self):
        self.assertEqual(json.loads(self.call("PUT", "/_test/hold",
                                              json.dumps({"path": "/echo"}))[1]),
                         {"waiting": 0})
        answers = []

        def held_request():
            conn = self.connect()
            try:
                answers.append(self.call("GET", "/echo?held", conn=conn)[0].status)
            finally:
                conn.close()
        held = threading.Thread(target=held_request)
        held.start()
        for _ in range(500):
            if json.loads(self.call("GET", "/_test/hold")[1]) == {"waiting": 1}:
                break
            threading.Event().wait(0.01)
        self.assertEqual(json.loads(self.call("GET", "/_test/hold")[1]), {"waiting": 1})
        self.assertEqual(self.call("GET", "/echo?next")[0].status, 200, "only the next one")
        self.assertEqual(answers, [])
        self.assertEqual(self.call("DELETE", "/_test/hold")[0].status, 200)
        held.join(10)
        self.assertEqual(answers, [200])
        self.assertIn("GET /echo?held", json.loads(self.call("GET", "/_test/requests")[1])["requests"])
        for bad in ('{"path": "echo"}', '{"path": "/_test/requests"}', "{}"):
            self.assertEqual(self.call("PUT", "/_test/hold", bad)[0].status, 400, bad)

    def test_sign_outs_are_recorded(self):
        cookies, token, _ = self.sign_in()
        self.call("DELETE", "/session", headers={"cookie": token + "; zelko_secure_check=1",
                                                 "x-zelko-device": "d-1"})
        self.call("DELETE", "/session")
        self.call("POST", "/session", SIGN_IN, JSON)  # not a sign-out
        expected = [{"method": "DELETE", "cookie": token + "; zelko_secure_check=1",
                     "device": "d-1", "signedOut": "ada@example.com"},
                    {"method": "DELETE", "cookie": None, "device": None, "signedOut": None}]
        self.assertEqual(json.loads(self.call("DELETE", "/_test/sign-outs")[1]),
                         {"signOuts": expected})
        self.assertEqual(json.loads(self.call("GET", "/_test/sign-outs")[1]),
                         {"signOuts": []})

    def test_notifications(self):
        for target in ("/notifications/feed", "/notifications"):
            self.assertEqual(self.call("GET", target)[0].status, 401)
        _, token, _ = self.sign_in()
        signed = {"cookie": token}
        item = {"id": "n1", "event": "mention", "href": "/inbox/1",
                "onALockScreen": {"title": "Hi", "body": None}}
        response, body = self.call("POST", "/_test/notifications", json.dumps(item))
        self.assertEqual((response.status, json.loads(body)), (201, {"item": item}))
        response, body = self.call(
            "POST", "/_test/notifications", "event=digest&title=Week&seenAt=2026-01-01",
            {"content-type": "application/x-www-form-urlencoded"})
        self.assertEqual(response.status, 201)

        feed = json.loads(self.call("GET", "/notifications/feed", headers=signed)[1])
        self.assertEqual(feed["unreadCount"], 1)
        self.assertEqual(feed["items"][0], item)
        second = feed["items"][1]
        self.assertEqual((second["event"], second["seenAt"], second["onALockScreen"]),
                         ("digest", "2026-01-01", {"title": "Week", "body": None}))

        choices = json.loads(self.call("GET", "/notifications", headers=signed)[1])
        self.assertIn({"key": "mention", "push": True}, choices)
        self.call("PUT", "/_test/notifications/choices", '[{"key":"x","push":false}]')
        self.assertEqual(json.loads(self.call("GET", "/notifications", headers=signed)[1]),
                         [{"key": "x", "push": False}])
        self.assertEqual(self.call("DELETE", "/_test/notifications/n1")[0].status, 204)
        feed = json.loads(self.call("GET", "/notifications/feed", headers=signed)[1])
        self.assertEqual([i["id"] for i in feed["items"]], [second["id"]])

    def test_notification_items_changed_and_marked_seen(self):
        _, token, _ = self.sign_in()
        signed = {"cookie": token}
        for item in ({"id": "n1", "event": "mention", "href": "/a",
                      "onALockScreen": {"title": "Hi"}},
                     {"id": "a/b", "event": "comment"}):
            self.call("POST", "/_test/notifications", json.dumps(item))

        def feed():
            return json.loads(self.call("GET", "/notifications/feed", headers=signed)[1])

        response, body = self.call("PATCH", "/_test/notifications/n1",
                                   '{"href": null, "event": 7, "extra": {"x": 1}}')
        changed = {"id": "n1", "event": 7, "onALockScreen": {"title": "Hi"},
                   "extra": {"x": 1}}
        self.assertEqual((response.status, json.loads(body)), (200, {"items": [changed]}))
        self.assertEqual(feed()["items"][0], changed)

        response, body = self.call("POST", "/_test/notifications/a%2Fb/seen")
        self.assertEqual(json.loads(body)["items"][0]["seenAt"], "2027-01-15T08:00:00.250Z")
        self.assertEqual((feed()["unreadCount"], response.status), (1, 200))
        self.call("PATCH", "/_test/notifications/a%2Fb", '{"seenAt": null}')
        self.assertEqual(feed()["unreadCount"], 2)

        cases = [
            # method, target, body, status
            ("PATCH", "/_test/notifications/nope", "{}", 404),
            ("POST", "/_test/notifications/nope/seen", None, 404),
            ("PATCH", "/_test/notifications/n1", '{"id": "n2"}', 400),
            ("PATCH", "/_test/notifications/n1", '["href"]', 400),
            ("PATCH", "/_test/notifications/n1", '{"href": "/x", "href": "/y"}', 400),
            ("PATCH", "/_test/notifications/n1", "{", 400),
            ("PATCH", "/_test/notifications/%FF", "{}", 400),
            ("GET", "/_test/notifications/n1/seen", None, 405),
            ("POST", "/_test/notifications/n1/unseen", None, 404),
        ]
        for method, target, body, status in cases:
            with self.subTest(method=method, target=target, body=body):
                self.assertEqual(self.call(method, target, body)[0].status, status)
        self.assertEqual(feed()["items"][0], changed)
        self.assertEqual(self.call("DELETE", "/_test/notifications/a%2Fb")[0].status, 204)
        self.assertEqual([i["id"] for i in feed()["items"]], ["n1"])

    def test_feed_and_choices_answers_set_until_cleared(self):
        _, token, _ = self.sign_in()
        signed = {"cookie": token}
        self.call("POST", "/_test/notifications", '{"id": "n1"}')
        real_feed = self.call("GET", "/notifications/feed", headers=signed)[1]
        real_choices = self.call("GET", "/notifications", headers=signed)[1]
        cases = [
            # control, answer, target, served status, body, content type
            ("feed-answer", {"status": 500}, "/notifications/feed", 500,
             b'{"status": 500}', "application/json"),
            ("feed-answer", {"body": '{"items": [}', "status": 200}, "/notifications/feed",
             200, b'{"items": [}', "application/json"),
            ("feed-answer", {"bodyBase64": "/w==", "contentType": "text/plain"},
             "/notifications/feed", 200, b"\xff", "text/plain"),
            ("choices-answer", {"body": '{"key": "mention"}'}, "/notifications", 200,
             b'{"key": "mention"}', "application/json"),
            ("choices-answer", {"status": 204}, "/notifications", 204, b"", None),
        ]
        for control, answer, target, status, body, content_type in cases:
            with self.subTest(control=control, answer=answer):
                response, _ = self.call("PUT", "/_test/notifications/" + control,
                                        json.dumps(answer))
                self.assertEqual(response.status, 200)
                for _ in range(2):  # served until cleared
                    response, got = self.call("GET", target, headers=signed)
                    self.assertEqual((response.status, got), (status, body))
                    self.assertEqual(response.headers.get("content-type"), content_type)
                # A session is still needed.
                self.assertEqual(self.call("GET", target)[0].status, 401)
                response, _ = self.call("DELETE", "/_test/notifications/" + control)
                self.assertEqual(response.status, 204)
                self.assertEqual(self.call("GET", "/notifications/feed", headers=signed)[1],
                                 real_feed)
                self.assertEqual(self.call("GET", "/notifications", headers=signed)[1],
                                 real_choices)

        for control in ("feed-answer", "choices-answer"):
            self.call("PUT", "/_test/notifications/" + control, '{"status": 503}')
        self.call("POST", "/_test/reset")
        _, token, _ = self.sign_in()
        for target in ("/notifications/feed", "/notifications"):
            self.assertEqual(self.call("GET", target, headers={"cookie": token})[0].status,
                             200)

    def test_notification_controls_are_strict(self):
        big = server.NOTIFICATION_BODY_LIMIT + 1  # announced, refused before it is sent
        cases = [
            # method, target, body, status
            ("PUT", "/feed-answer", '{"status": "500"}', 400),
            ("PUT", "/feed-answer", '{"status": true}', 400),
            ("PUT", "/feed-answer", '{"status": 500.0}', 400),
            ("PUT", "/feed-answer", '{"status": 199}', 400),
            ("PUT", "/feed-answer", '{"status": 600}', 400),
            ("PUT", "/feed-answer", '{"body": 5}', 400),
            ("PUT", "/feed-answer", '{"body": null}', 400),
            ("PUT", "/feed-answer", '{"body": "a", "bodyBase64": "YQ=="}', 400),
            ("PUT", "/feed-answer", '{"bodyBase64": "not base64!"}', 400),
            ("PUT", "/feed-answer", '{"contentType": "a\\nb"}', 400),
            ("PUT", "/feed-answer", '{"status": 500, "status": 200}', 400),
            ("PUT", "/feed-answer", '{"stat": 500}', 400),
            ("PUT", "/feed-answer", "{}", 400),
            ("PUT", "/feed-answer", "[500]", 400),
            ("PUT", "/choices-answer", '{"status": NaN}', 400),
            ("PUT", "/choices-answer", big, 413),
            ("POST", "", big, 413),
            ("PATCH", "/n1", big, 413),
            ("GET", "/feed-answer", None, 405),
        ]
        for method, control, body, status in cases:
            with self.subTest(method=method, control=control, body=str(body)[:60]):
                target = "/_test/notifications" + control
                if isinstance(body, int):
                    conn = self.connect()  # a refused large body closes its connection
                    conn.putrequest(method, target)
                    conn.putheader("content-length", str(body))
                    conn.endheaders()
                    response = conn.getresponse()
                    response.read()
                    conn.close()
                else:
                    response, _ = self.call(method, target, body)
                self.assertEqual(response.status, status)
        self.assertEqual(self.server.answers, {})
        self.assertEqual(self.server.notifications, [])


    # ---- passkey hand-off

    def post(self, target, value, headers=None):
        body = value if isinstance(value, (str, bytes)) else json.dumps(value)
        response, raw = self.call("POST", target, body, dict(JSON, **(headers or {})))
        return response, json.loads(raw) if raw else None

    def handoff(self, cookie=None, purpose=None, challenge=CHALLENGE):
        """Creates a hand-off and presses the ceremony's button: answers id and code."""
        request = {"challenge": challenge}
        if purpose:
            request["purpose"] = purpose
        response, created = self.post("/me/handoff" if purpose else "/signin/handoff",
                                      request, {"cookie": cookie} if cookie else None)
        self.assertEqual(response.status, 201, created)
        response, pressed = self.post("/_test/passkey/press",
                                      {"handoffId": created["handoffId"]})
        self.assertEqual(response.status, 200, pressed)
        prefix = "zelko://passkey?code="
        self.assertTrue(pressed["link"].startswith(prefix), pressed)
        return created, pressed["link"][len(prefix):]

    def test_passkey_sign_in_is_once_only_and_sets_the_session(self):
        self.assertEqual(
            base64.urlsafe_b64encode(hashlib.sha256(VERIFIER.encode()).digest()),
            CHALLENGE.encode() + b"=")
        created, code = self.handoff()
        self.assertRegex(created["handoffId"], r"^[A-Za-z0-9_-]{43}$")
        self.assertRegex(code, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(created["expiresAt"], "2027-01-15T08:05:00.250Z")
        response, _ = self.post("/_test/passkey/press", {"handoffId": created["handoffId"]})
        self.assertEqual(response.status, 409)  # one code per hand-off

        exchange = dict(DEVICE, code=code, verifier=VERIFIER, continuation=None)
        response, answer = self.post("/signin/handoff/exchange", exchange)
        self.assertEqual((response.status, answer),
                         (200, {"signedIn": True, "firstConfirmation": False}))
        cookies = response.headers.get_all("set-cookie")
        password_cookies, _, _ = self.sign_in()
        shape = lambda c: [piece.split("=", 1)[0] if i == 0 else piece
                           for i, piece in enumerate(c.split("; "))]
        self.assertEqual([shape(c) for c in cookies], [shape(c) for c in password_cookies])
        me = json.loads(self.call("GET", "/me",
                                  headers={"cookie": cookies[0].split(";")[0]})[1])
        self.assertEqual(me["user"]["email"], server.PASSKEY_EMAIL)

        response, answer = self.post("/signin/handoff/exchange", exchange)
        self.assertEqual((response.status, answer["error"]), (400, "invalid-code"))
        self.assertIsNone(response.headers.get("set-cookie"))

    def test_passkey_refusals(self):
        _, ada, _ = self.sign_in()
        ada = {"cookie": ada}
        other = {"cookie": self.post("/session", {"email": "bob@example.com",
                                                  "password": server.DEV_PASSWORD})[0]
                 .headers.get_all("set-cookie")[0].split(";")[0]}
        wrong = VERIFIER[:-1] + ("A" if VERIFIER[-1] != "A" else "B")
        cases = [
            # what, hand-off purpose, endpoint, verifier, headers, status, error
            ("wrong verifier", None, "/signin/handoff/exchange", wrong, {}, 400,
             "invalid-verifier"),
            ("verifier outside RFC 7636", None, "/signin/handoff/exchange",
             VERIFIER[:42], {}, 400, "invalid-verifier"),
            ("expired", None, "/signin/handoff/exchange", VERIFIER, {}, 400, "code-expired"),
            ("sign-in code on the account", None, "/me/handoff/exchange", VERIFIER, ada,
             400, "wrong-purpose"),
            ("register code for sign-in", "register", "/signin/handoff/exchange", VERIFIER,
             {}, 400, "wrong-purpose"),
            ("another account's code", "prove", "/me/handoff/exchange", VERIFIER, other,
             403, "not-your-handoff"),
            ("no session", "prove", "/me/handoff/exchange", VERIFIER, {}, 401,
             "unauthenticated"),
        ]
        for what, purpose, target, verifier, headers, status, error in cases:
            with self.subTest(what):
                self.now = START
                _, code = self.handoff(ada["cookie"], purpose)
                if what == "expired":
                    self.now = START + server.HANDOFF_LIFETIME
                body = {"code": code, "verifier": verifier}
                if target.startswith("/signin"):
                    body.update(DEVICE)
                headers = dict(headers, **{"idempotency-key": "k-" + what})
                response, answer = self.post(target, body, headers)
                self.assertEqual((response.status, answer["error"]), (status, error))
                self.assertIsNone(response.headers.get("set-cookie"))
        # A code past its hand-off's expiry cannot even be asked for.
        _, created = self.post("/signin/handoff", {"challenge": CHALLENGE})
        self.now += server.HANDOFF_LIFETIME
        response, answer = self.post("/_test/passkey/press",
                                     {"handoffId": created["handoffId"]})
        self.assertEqual((response.status, answer["error"]), (410, "handoff-expired"))

    def test_passkey_prove_and_register(self):
        _, token, _ = self.sign_in()
        for purpose, outcome in (("prove", "proved"), ("register", "added")):
            with self.subTest(purpose):
                _, code = self.handoff(token, purpose)
                body = {"code": code, "verifier": VERIFIER}
                headers = {"cookie": token, "idempotency-key": "key-" + purpose}
                response, answer = self.post("/me/handoff/exchange", body, headers)
                self.assertEqual((response.status, answer["outcome"]), (200, outcome))
                if purpose == "prove":
                    self.assertEqual(answer, {"outcome": "proved", "minutes": 5})
                else:
                    self.assertEqual(set(answer), {"outcome", "credentialId", "name",
                                                   "suggested", "recoveryCodes"})
                    self.assertEqual(len(answer["recoveryCodes"]), server.RECOVERY_CODES)
                # A retry with the same key answers the same; another key finds the
                # code used; the same key for another body is refused.
                self.assertEqual(self.post("/me/handoff/exchange", body, headers)[1], answer)
                response, refused = self.post("/me/handoff/exchange", body,
                                              dict(headers, **{"idempotency-key": "x"}))
                self.assertEqual((response.status, refused["error"]), (400, "invalid-code"))
                response, refused = self.post("/me/handoff/exchange",
                                              dict(body, verifier=VERIFIER + "a"), headers)
                self.assertEqual((response.status, refused["error"]),
                                 (422, "idempotency-key-reused"))
        response, _ = self.post("/me/handoff/exchange", {"code": code, "verifier": VERIFIER},
                                {"cookie": token})
        self.assertEqual(response.status, 400)  # no idempotency-key
        response, _ = self.post("/me/handoff", {"challenge": CHALLENGE, "purpose": "prove"})
        self.assertEqual(response.status, 401)

    def test_passkey_bodies_are_strict(self):
        _, token, _ = self.sign_in()
        signed = {"cookie": token, "idempotency-key": "k"}
        exchange = json.dumps(dict(DEVICE, code="c", verifier=VERIFIER))
        cases = [
            # target, body, headers, status
            ("/signin/handoff", '{"challenge": "%s", "challenge": "%s"}'
             % (CHALLENGE, CHALLENGE), {}, 400),
            ("/signin/handoff", '{"challenge": 1}', {}, 400),
            ("/signin/handoff", '["%s"]' % CHALLENGE, {}, 400),
            ("/signin/handoff", '{"challenge": "%s", "x": 1}' % CHALLENGE, {}, 400),
            ("/signin/handoff", '{"challenge": "%s"}' % CHALLENGE[:42], {}, 400),
            # 43 characters whose last one carries bits past the 32 bytes.
            ("/signin/handoff", '{"challenge": "%s"}' % (CHALLENGE[:42] + "N"), {}, 400),
            ("/signin/handoff", "{", {}, 400),
            ("/signin/handoff", "[" * 5000 + "]" * 5000, {}, 400),
            ("/signin/handoff", b'{"challenge": "\xff"}', {}, 400),
            ("/signin/handoff", '{"challenge": NaN}', {}, 400),
            ("/signin/handoff", '{"challenge": "%s"}' % ("a" * server.SMALL_BODY_LIMIT),
             {}, 413),
            ("/me/handoff", '{"challenge": "%s", "purpose": "sign-in"}' % CHALLENGE,
             {"cookie": token}, 400),
            ("/signin/handoff/exchange", exchange[:-1] + ', "code": "d"}', {}, 400),
            ("/signin/handoff/exchange", exchange[:-1] + ', "continuation": 7}', {}, 400),
            ("/signin/handoff/exchange", json.dumps({"code": "c", "verifier": VERIFIER}),
             {}, 400),
            ("/me/handoff/exchange", '{"code": "c", "verifier": null}', signed, 400),
            ("/_test/passkey/press", '{"handoffId": ["x"]}', {}, 400),
        ]
        for target, body, headers, status in cases:
            with self.subTest(target=target, body=body[:60]):
                conn = self.connect()  # a refused large body closes its connection
                response, raw = self.call("POST", target, body, dict(JSON, **headers),
                                          conn=conn)
                conn.close()
                self.assertEqual(response.status, status, raw)
                self.assertIn("error", json.loads(raw))
        self.assertEqual(self.server.handoffs, {})

    def test_passkey_page(self):
        response, body = self.call("GET", "/passkey/desktop")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers["content-type"], "text/html; charset=utf-8")
        page = body.decode()
        self.assertIn('id="continue"', page)
        self.assertIn("location.hash", page)
        # The inline script is the one the policy lets run.
        script = page.split("<script>", 1)[1].split("</script>", 1)[0]
        digest = base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
        self.assertIn(f"script-src 'sha256-{digest}'",
                      response.headers["content-security-policy"])
        created, _ = self.handoff()
        response, answer = self.post("/passkey/desktop/complete",
                                     {"handoffId": created["handoffId"]})
        self.assertEqual((response.status, answer["error"]), (409, "handoff-used"))


class CommandLine(unittest.TestCase):
    def test_prints_the_port_and_logs_without_cookie_values(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")
        proc = subprocess.Popen([sys.executable, script, "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            line = proc.stdout.readline()
            self.assertRegex(line, r"^listening on http://127\.0\.0\.1:\d+/\n$")
            port = int(line.rsplit(":", 1)[1].rstrip("/\n"))
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("POST", "/session", SIGN_IN)
            response = conn.getresponse()
            response.read()
            token = response.headers.get_all("set-cookie")[0].split(";")[0]
            conn.request("GET", "/me?x=1", headers={"cookie": token})
            conn.getresponse().read()
            conn.close()
        finally:
            proc.terminate()
            _, log = proc.communicate(timeout=10)
        self.assertIn("POST /session 200\n", log)
        self.assertIn("GET /me 200\n", log)
        self.assertNotIn(token.split("=", 1)[1], log)


def _is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


if __name__ == "__main__":
    unittest.main()
