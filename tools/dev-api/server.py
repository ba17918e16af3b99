#!/usr/bin/python3
"""Local stand-in of the Zelko API service for development runs and tests.

Standard library only. Listens on 127.0.0.1; see README.md beside this file for
the endpoints and the test controls. The product's endpoints are in routes.py, the
/_test/ controls in controls.py, the HTTP plumbing in http_helpers.py; this file holds
the server's state and puts the handler together.
"""

import argparse
import collections
import json
import os
import sys
import threading
import time
from http.server import ThreadingHTTPServer

from controls import (MAX_DELAY_MS, NOTIFICATION_BODY_LIMIT, NOTIFICATION_CONTROLS,
                      REQUESTS_CONTROL, ControlRoutes)
from http_helpers import BadRequest, HttpHandler, Refused, int_param, parse_query
from routes import (DEFAULT_CHOICES, DEV_PASSWORD, HANDOFF_LIFETIME, MAX_RECORDED_REQUESTS,
                    PASSKEY_EMAIL, RECOVERY_CODES, SMALL_BODY_LIMIT, SMALL_BODY_PATHS,
                    ProductRoutes)

# What the self-test reads from this module.
__all__ = ["DEV_PASSWORD", "HANDOFF_LIFETIME", "NOTIFICATION_BODY_LIMIT", "PASSKEY_EMAIL",
           "RECOVERY_CODES", "SMALL_BODY_LIMIT", "DevApiServer", "make_server", "main"]

DEFAULT_PORT = 8000


class DevApiServer(ThreadingHTTPServer):
    daemon_threads = True
    # A client opening many connections at once must not lose them to a short accept queue
    # (the default 5 makes the rest wait for SYN retransmits, seconds each).
    request_queue_size = 1024

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.log = sys.stderr
        # Wall clock in Unix seconds; the self-test replaces it to reach an expiry.
        self.clock = time.time
        self.reset_state()

    def reset_state(self):
        with self.lock:
            self.sessions = {}  # token -> (user, expiry as time.time())
            self.notifications = []
            self.choices = json.loads(json.dumps(DEFAULT_CHOICES))
            # "feed" / "choices" -> (status, body bytes, content type) served instead.
            self.answers = {}
            self.connections = 0
            # "METHOD target" of each request, so a test can show one never arrived.
            self.requests = collections.deque(maxlen=MAX_RECORDED_REQUESTS)
            self.handoffs = {}  # hand-off id -> Handoff
            self.codes = {}  # one-time code -> hand-off id, until redeemed
            self.idempotent = {}  # (user id, idempotency key) -> (code, verifier, answer)
            # The 401 control: {"path": path or None for any, "left": count or None, "body"}.
            self.unauthorized = None
            # The hold control: path -> {"gate": Event, "taken": bool}; requests waiting.
            for hold in getattr(self, "holds", {}).values():
                hold["gate"].set()
            self.holds = {}
            self.waiting = 0
            # Each DELETE /session: {"method", "cookie", "device", "signedOut"}.
            self.sign_outs = []

    def handle_error(self, request, client_address):
        # A client that stops reading (as the shell does past its size limit)
        # is expected: one line instead of a traceback.
        error = sys.exc_info()[1]
        if isinstance(error, (BrokenPipeError, ConnectionResetError)):
            self.log.write(f"dev-api: client closed the connection ({error})\n")
            self.log.flush()
            return
        super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        # One call per accepted TCP connection: the count shows connection reuse.
        with self.lock:
            self.connections += 1
        super().process_request(request, client_address)


class Handler(ProductRoutes, ControlRoutes, HttpHandler):
    """One request: recorded, its body read within its path's limit, the hold and 401
    rules applied, then routed to a product endpoint or a test control."""

    def dispatch(self):
        target = self.path
        self.req_path, sep, query = target.partition("?")
        if self.req_path != REQUESTS_CONTROL:
            with self.server.lock:
                self.server.requests.append(f"{self.command} {target}")
        self.req_query = query if sep else None
        self.params = dict(parse_query(query))
        self.extra_headers = []
        try:
            self.body = self._read_body()
        except BadRequest as error:
            self.close_connection = True
            self.send_json(413, {"error": "too-large", "message": str(error)})
            return
        try:
            self.extra_headers = self._query_headers(query)
            if self.held_or_unauthorized():
                return
            delay = int_param(self.params, "delay_ms", 0, 0, MAX_DELAY_MS)
            if delay:
                time.sleep(delay / 1000)
            self.route()
        except BadRequest as error:
            self.send_json(400, {"error": "bad-request", "message": str(error)})
        except Refused as error:
            self.send_json(error.status, {"error": error.code, "message": str(error)})

    def body_limit(self):
        if self.req_path in SMALL_BODY_PATHS:
            return SMALL_BODY_LIMIT
        if (self.req_path == NOTIFICATION_CONTROLS
                or self.req_path.startswith(NOTIFICATION_CONTROLS + "/")):
            return NOTIFICATION_BODY_LIMIT
        return super().body_limit()

    def route(self):
        path = self.req_path
        handler = self.product_route(path)
        if handler is not None:
            return handler()
        if path.startswith("/_test/"):
            return self.test_control(path[len("/_test/"):])
        self.error(404, "not-found", "no such endpoint")


def make_server(port):
    return DevApiServer(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in of the Zelko API.")
    parser.add_argument("--port", type=int, default=None,
                        help="port to listen on (0 picks a free one); default "
                             "ZELKO_DEV_API_PORT or 8000")
    args = parser.parse_args(argv)
    port = args.port
    if port is None:
        env = os.environ.get("ZELKO_DEV_API_PORT")
        try:
            port = int(env) if env else DEFAULT_PORT
        except ValueError:
            parser.error(f"ZELKO_DEV_API_PORT is not a number: {env!r}")
    server = make_server(port)
    print(f"listening on http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
