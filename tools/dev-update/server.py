#!/usr/bin/python3
"""Local stand-in of the Zelko update service for development runs and tests.

Standard library only, plus Debian's `openssl` command to make a test certificate.
Serves the files of one folder over HTTPS on 127.0.0.1; see README.md beside this file.
"""

import argparse
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

DEFAULT_PORT = 8443
CHUNK = 64 * 1024
# A client that opens a connection and then says nothing is dropped after this long.
IDLE_SECONDS = 60
CERT_DAYS = 30
CONTENT_TYPES = {".json": "application/json", ".gz": "application/gzip",
                 ".minisig": "text/plain; charset=utf-8"}


def make_certificate(cert_dir):
    """A self-signed certificate for 127.0.0.1 and localhost that is its own CA, so the
    one file ca.pem is what a client trusts. Returns (cert path, key path)."""
    os.makedirs(cert_dir, mode=0o700, exist_ok=True)
    cert = os.path.join(cert_dir, "ca.pem")
    key = os.path.join(cert_dir, "key.pem")
    # The key is written owner-only from its first byte.
    old = os.umask(0o077)
    try:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", str(CERT_DAYS),
             "-subj", "/CN=Zelko dev-update",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,digitalSignature,keyCertSign",
             "-addext", "extendedKeyUsage=serverAuth"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    finally:
        os.umask(old)
    os.chmod(cert, 0o644)  # public: clients read it
    return cert, key


class DevUpdateServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, root, cert, key, no_length=False, throttle=None):
        self.root = os.path.realpath(root)
        if not os.path.isdir(self.root):
            raise SystemExit(f"--root is not a folder: {root}")
        self.no_length = no_length
        self.throttle = throttle  # bytes per second, or None
        self.log = sys.stderr
        self.log_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)
        # The handshake runs in the connection's own thread (Handler.setup), so a client
        # that stalls it cannot block accept().
        self.socket = context.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def note(self, line):
        with self.log_lock:
            self.log.write(line + "\n")
            self.log.flush()

    def handle_error(self, request, client_address):
        # Failed handshakes, clients that go away and idle ones are expected: one line.
        error = sys.exc_info()[1]
        if isinstance(error, OSError):
            self.note(f"dev-update: connection ended: {error}")
            return
        super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zelko-dev-update"
    timeout = IDLE_SECONDS

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        self.connection.do_handshake()

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        pass  # one line per request is written by log_request

    def log_request(self, code="-", size="-"):
        path = urlsplit(self.path).path if isinstance(self.path, str) else "-"
        self.server.note(f"{self.command} {path} {int(code) if str(code).isdigit() else code}")

    def do_GET(self):
        self.serve(send_body=True)

    def do_HEAD(self):
        self.serve(send_body=False)

    def refuse_method(self):
        self.answer(405, "only GET and HEAD\n", [("Allow", "GET, HEAD")])

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = refuse_method

    def answer(self, status, text, headers=()):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def resolve(self, target):
        """The real path of the file a request target names inside the root, or an
        (status, text) pair. The check is made on the resolved path, after decoding and
        symlinks, so neither '..', '%2e%2e' nor a link inside the root leads out."""
        if not target.startswith("/"):
            return 400, "the target must be an absolute path\n"
        try:
            path = unquote(urlsplit(target).path, errors="strict")
        except UnicodeDecodeError:
            return 400, "the path is not UTF-8\n"
        if "\0" in path:
            return 400, "the path holds NUL\n"
        real = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if os.path.commonpath([self.server.root, real]) != self.server.root:
            return 403, "outside the served folder\n"
        if not os.path.isfile(real):
            return 404, "not found\n"
        return real

    def serve(self, send_body):
        query = dict(parse_qsl(urlsplit(self.path).query))
        # Answers a client must refuse or follow, for its tests.
        if "status" in query and query["status"].isdigit() and 200 <= int(query["status"]) <= 599:
            self.answer(int(query["status"]), "as asked\n")
            return
        if "redirect" in query:
            self.answer(302, "moved\n", [("Location", query["redirect"])])
            return
        found = self.resolve(self.path)
        if isinstance(found, tuple):
            self.answer(*found)
            return
        chunked = self.server.no_length or query.get("chunked") == "1"
        try:
            f = open(found, "rb")
        except OSError:
            self.answer(404, "not found\n")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            suffix = os.path.splitext(found)[1]
            self.send_header("Content-Type", CONTENT_TYPES.get(suffix, "application/octet-stream"))
            self.send_header("Cache-Control", "no-store")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if send_body:
                self.send_file(f, chunked)

    def send_file(self, f, chunked):
        rate = self.server.throttle
        step = max(1, min(CHUNK, rate // 10)) if rate else CHUNK
        while True:
            data = f.read(step)
            if not data:
                break
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            else:
                self.wfile.write(data)
            self.wfile.flush()
            if rate:
                time.sleep(len(data) / rate)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


def make_server(port, root, cert_dir=None, cert=None, key=None, no_length=False,
                throttle=None):
    if cert is None:
        cert, key = make_certificate(cert_dir or tempfile.mkdtemp(prefix="zelko-dev-update-"))
    server = DevUpdateServer(port, root, cert, key, no_length=no_length, throttle=throttle)
    server.ca = os.path.abspath(cert)  # what a client trusts
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in of the Zelko update service.")
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help=f"port to listen on (0 picks a free one); default {DEFAULT_PORT}")
    parser.add_argument("--cert-dir",
                        help="folder for the certificate made at start (ca.pem, key.pem); "
                             "default a new temporary folder")
    parser.add_argument("--cert", help="use this PEM certificate instead of making one")
    parser.add_argument("--key", help="the private key of --cert")
    parser.add_argument("--no-length", action="store_true",
                        help="send every file chunked, without Content-Length")
    parser.add_argument("--throttle", type=int, metavar="BYTES_PER_SECOND",
                        help="send file bodies slowly, in small chunks")
    args = parser.parse_args(argv)
    if (args.cert is None) != (args.key is None):
        parser.error("--cert and --key go together")
    if args.cert and args.cert_dir:
        parser.error("--cert-dir makes a certificate; it does not go with --cert")
    if args.throttle is not None and args.throttle <= 0:
        parser.error("--throttle must be a positive number of bytes per second")
    try:
        server = make_server(args.port, args.root, args.cert_dir, args.cert, args.key,
                             args.no_length, args.throttle)
    except subprocess.CalledProcessError as e:
        sys.exit(f"openssl could not make the certificate: {e.stderr.decode(errors='replace')}")
    server.note(f"dev-update: clients trust {server.ca}")
    print(f"listening on https://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
