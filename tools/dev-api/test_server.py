#!/usr/bin/python3
"""Self-test of the local API stand-in: run with /usr/bin/python3 test_server.py."""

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
