#!/usr/bin/python3
"""Self-test of the local update stand-in: run with /usr/bin/python3 test_server.py."""

import http.client
import io
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server  # noqa: E402

# Bigger than one chunk, so chunked and throttled answers come in several pieces.
PAYLOAD = bytes(range(256)) * 1000
SECRET = b"not to be served: 7f3c9a\n"


class StandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zelko-dev-update-test-")
        cls.root = os.path.join(cls.dir, "root")
        os.makedirs(os.path.join(cls.root, "sub"))
        with open(os.path.join(cls.root, "release.tar.gz"), "wb") as f:
            f.write(PAYLOAD)
        with open(os.path.join(cls.root, "sub", "latest.json"), "w") as f:
            f.write('{"version": "0.2.17"}')
        with open(os.path.join(cls.dir, "secret"), "wb") as f:
            f.write(SECRET)
        os.symlink(os.path.join(cls.dir, "secret"), os.path.join(cls.root, "link-out"))
        cls.servers = []
        cls.port = cls.start(no_length=False)
        cls.ca = os.path.join(cls.dir, "cert", "ca.pem")

    @classmethod
    def start(cls, **options):
        srv = server.make_server(0, cls.root, cert_dir=os.path.join(cls.dir, "cert"), **options) \
            if not cls.servers else server.make_server(
                0, cls.root, cert=cls.servers[0].ca,
                key=os.path.join(cls.dir, "cert", "key.pem"), **options)
        srv.log = io.StringIO()
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        cls.servers.append(srv)
        return srv.server_address[1]

    @classmethod
    def tearDownClass(cls):
        for srv in cls.servers:
            srv.shutdown()
            srv.server_close()
        shutil.rmtree(cls.dir)

    def context(self):
        context = ssl.create_default_context(cafile=self.ca)
        # What strict verifiers (newer OpenSSL clients) ask of a certificate.
        context.verify_flags |= ssl.VERIFY_X509_STRICT
        return context

    def get(self, target, method="GET", port=None, host="127.0.0.1"):
        conn = http.client.HTTPSConnection(host, port or self.port, timeout=10,
                                           context=self.context())
        try:
            conn.request(method, target)
            response = conn.getresponse()
            return response, response.read()
        finally:
            conn.close()

    def test_serves_files_over_verified_tls(self):
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                response, body = self.get("/release.tar.gz", host=host)
                self.assertEqual((response.status, body), (200, PAYLOAD))
                self.assertEqual(response.getheader("content-length"), str(len(PAYLOAD)))
                self.assertEqual(response.getheader("content-type"), "application/gzip")
        response, body = self.get("/sub/latest.json?t=1")
        self.assertEqual((response.status, body), (200, b'{"version": "0.2.17"}'))
        response, body = self.get("/release.tar.gz", method="HEAD")
        self.assertEqual((response.status, body), (200, b""))
        self.assertEqual(response.getheader("content-length"), str(len(PAYLOAD)))
        for method, status in (("POST", 405), ("DELETE", 405)):
            response, _ = self.get("/release.tar.gz", method=method)
            self.assertEqual(response.status, status)
            self.assertIsNotNone(response.getheader("content-length"))
        log = self.servers[0].log.getvalue()
        self.assertIn("GET /release.tar.gz 200\n", log)
        self.assertIn("POST /release.tar.gz 405\n", log)

    def test_certificate_is_what_curl_and_unconfigured_clients_see(self):
        # The shell downloads with libcurl on OpenSSL: it must take ca.pem as the anchor.
        out = subprocess.run(["curl", "-sS", "--fail", "--cacert", self.ca,
                              f"https://localhost:{self.port}/sub/latest.json"],
                             capture_output=True, timeout=30)
        self.assertEqual((out.returncode, out.stdout), (0, b'{"version": "0.2.17"}'),
                         out.stderr)
        # Without it the certificate is refused: the test above really verifies.
        plain = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10,
                                            context=ssl.create_default_context())
        with self.assertRaises(ssl.SSLCertVerificationError):
            plain.request("GET", "/sub/latest.json")
        plain.close()

    def test_chunked_without_length(self):
        no_length_port = self.start(no_length=True)
        throttled_port = self.start(throttle=4 * 1024 * 1024)
        cases = [
            # port, target, chunked
            (self.port, "/release.tar.gz?chunked=1", True),
            (self.port, "/release.tar.gz?chunked=0", False),
            (no_length_port, "/release.tar.gz", True),
            (throttled_port, "/release.tar.gz", False),
        ]
        for port, target, chunked in cases:
            with self.subTest(port=port, target=target):
                response, body = self.get(target, port=port)
                self.assertEqual((response.status, body), (200, PAYLOAD))
                self.assertEqual(response.getheader("content-length") is None, chunked)
                self.assertEqual(response.getheader("transfer-encoding"),
                                 "chunked" if chunked else None)

    def test_answers_asked_for_status_and_redirect(self):
        response, body = self.get("/release.tar.gz?status=503")
        self.assertEqual((response.status, body), (503, b"as asked\n"))
        response, _ = self.get("/anything?redirect=http://127.0.0.1:9/x")
        self.assertEqual((response.status, response.getheader("location")),
                         (302, "http://127.0.0.1:9/x"))
        # Out of range or not a number: the file as usual.
        for target in ("/release.tar.gz?status=99", "/release.tar.gz?status=x"):
            with self.subTest(target=target):
                response, body = self.get(target)
                self.assertEqual((response.status, body), (200, PAYLOAD))

    def raw(self, target):
        """One request with the target sent exactly as given."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            with self.context().wrap_socket(sock, server_hostname="127.0.0.1") as tls:
                tls.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                            .encode())
                data = b""
                while chunk := tls.recv(65536):
                    data += chunk
        return int(data.split(b" ", 2)[1]), data

    def test_refuses_paths_outside_the_root(self):
        cases = [
            ("/../secret", 403),
            ("/sub/../../secret", 403),
            ("/%2e%2e/secret", 403),
            ("/sub/%2E%2E%2f..%2fsecret", 403),
            (f"/{self.dir}/secret", 404),  # an absolute path stays inside the root
            ("//etc/passwd", 404),
            ("/link-out", 403),  # a link inside the root that leads out
            ("/sub", 404),  # folders are not listed
            ("/a%00b", 400),
            ("/%ff", 400),
            ("secret", 400),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                got, data = self.raw(target)
                self.assertEqual(got, status)
                self.assertNotIn(SECRET, data)
                self.assertIn(b"Content-Length:", data)
        # Inside the root, '..' that stays there is fine.
        self.assertEqual(self.raw("/sub/../release.tar.gz")[0], 200)


if __name__ == "__main__":
    unittest.main()
