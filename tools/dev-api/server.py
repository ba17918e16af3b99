#!/usr/bin/python3
"""Local stand-in of the Zelko API service for development runs and tests.

Standard library only. Listens on 127.0.0.1; see README.md beside this file for
the endpoints and the test controls.
"""

import argparse
import base64
import collections
import datetime
import hashlib
import hmac
import json
import re
import os
import secrets
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote

DEFAULT_PORT = 8000

# Stand-in credential for local development only; it protects nothing real.
DEV_PASSWORD = "zelko-dev"

SESSION_COOKIE = "zelko_session"
# Carries no authority. It is marked Secure so that a client on plain http
# can be seen to store it but never send it back.
SECURE_CHECK_COOKIE = "zelko_secure_check"
SESSION_MAX_AGE = 14 * 24 * 3600  # 1209600 seconds

MAX_REQUEST_BODY = 64 * 1024 * 1024
MAX_BYTES_BODY = 1024 * 1024 * 1024
MAX_DELAY_MS = 120_000
CHUNK = 256 * 1024
MAX_RECORDED_REQUESTS = 10_000
REQUESTS_CONTROL = "/_test/requests"
# A request stopped by the hold control waits at most this long for its release.
MAX_HOLD_SECONDS = 60
UNAUTHORIZED_BODY = b'{"error": "unauthenticated", "message": "Sign in to continue."}'

# Passkey hand-off: how long a hand-off (and the code it gives) stays good, the cap on
# hand-offs kept at once, and the user a browser ceremony signs in as by default.
HANDOFF_LIFETIME = 5 * 60
MAX_HANDOFFS = 1000
PASSKEY_EMAIL = "passkey@example.com"
PASSKEY_MINUTES = 5
RECOVERY_CODES = 8
HANDOFF_PURPOSES = ("sign-in", "prove", "register")
# Bodies of these paths are small JSON objects; anything bigger is refused unread.
SMALL_BODY_LIMIT = 16 * 1024
SMALL_BODY_PATHS = frozenset({
    "/signin/handoff", "/signin/handoff/exchange", "/me/handoff",
    "/me/handoff/exchange", "/passkey/desktop/complete", "/_test/passkey/press"})
MAX_IDEMPOTENCY_KEY = 255
# Bodies of the notification controls: room for a feed answer just past the shell's 10 MiB
# read limit, as base64.
NOTIFICATION_CONTROLS = "/_test/notifications"
NOTIFICATION_BODY_LIMIT = 16 * 1024 * 1024
# Answers that replace the feed's or the choices' real one until cleared.
ANSWER_CONTROLS = {"feed-answer": "feed", "choices-answer": "choices"}
# 32 random bytes as unpadded base64url.
_TOKEN_43 = re.compile(r"[A-Za-z0-9_-]{43}")
# RFC 7636 section 4.1.
_VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")

# Pure ASCII so that a body of any length is valid UTF-8 whatever its declared type.
_PATTERN = b"0123456789abcdefghijklmnopqrstuvwxyz\n"
_BLOCK = (_PATTERN * (CHUNK // len(_PATTERN) + 1))[:CHUNK]

DEFAULT_CHOICES = [
    {"key": "mention", "push": True},
    {"key": "comment", "push": True},
    {"key": "digest", "push": False},
]

_TOKEN_CHARS = set("!#$%&'*+-.^_`|~0123456789"
                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


class BadRequest(Exception):
    pass


class Refused(Exception):
    """A request the service turns down: answered as {"error": code, "message": text}."""

    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code = status, code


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


class Handoff:
    def __init__(self, purpose, challenge, user, expires):
        self.purpose = purpose
        self.challenge = challenge
        self.user = user  # who created it (prove, register); the signer-in for sign-in
        self.expires = expires  # Unix seconds
        self.code = None  # given once, by the ceremony


def user_for(email):
    digest = hashlib.sha256(email.lower().encode("utf-8")).hexdigest()[:12]
    return {"id": "user-" + digest, "email": email,
            "name": email.split("@", 1)[0] or email}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def s256(verifier):
    return b64url(hashlib.sha256(verifier.encode("ascii")).digest())


def is_token_43(text):
    # The decoded form must be 32 bytes that encode back to the same text, so the
    # last character carries no stray bits.
    if not isinstance(text, str) or not _TOKEN_43.fullmatch(text):
        return False
    return b64url(base64.urlsafe_b64decode(text + "=")) == text


def iso_millis(seconds):
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return (moment.strftime("%Y-%m-%dT%H:%M:%S")
            + f".{moment.microsecond // 1000:03d}Z")


def strict_json(body):
    """Parses body as JSON; a repeated key, a constant such as NaN or nesting too deep
    for the parser is a BadRequest."""
    def pairs(items):
        seen = {}
        for key, value in items:
            if key in seen:
                raise BadRequest(f"the key {key!r} is given twice")
            seen[key] = value
        return seen

    def constant(name):
        raise BadRequest(f"{name} is not JSON")

    try:
        return json.loads(body.decode("utf-8"), object_pairs_hook=pairs,
                          parse_constant=constant)
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise BadRequest("the body is not JSON") from None


def strict_json_object(body, required, optional=()):
    """A JSON object with exactly the string-valued keys named; optional ones may be null.

    Beyond strict_json's refusals, a missing, unknown or mistyped key is a BadRequest.
    """
    value = strict_json(body)
    if not isinstance(value, dict):
        raise BadRequest("the body must be a JSON object")
    for key in value:
        if key not in required and key not in optional:
            raise BadRequest(f"unknown key {key!r}")
    for key in required:
        if not isinstance(value.get(key), str):
            raise BadRequest(f"{key} must be a string")
    for key in optional:
        if value.get(key) is not None and not isinstance(value[key], str):
            raise BadRequest(f"{key} must be a string or null")
    return value


def parse_query(query, encoding="utf-8"):
    return parse_qsl(query or "", keep_blank_values=True, encoding=encoding,
                     errors="replace")


def int_param(params, name, default, low, high):
    raw = params.get(name)
    if raw is None:
        return default
    try:
        value = int(raw)
    except ValueError:
        raise BadRequest(f"{name} must be an integer") from None
    if not low <= value <= high:
        raise BadRequest(f"{name} must be between {low} and {high}")
    return value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZelkoDevApi/1"
    # Small answers must not wait on delayed ACKs, or round trips look slow.
    disable_nagle_algorithm = True
    # Idle keep-alive connections are closed after this many seconds.
    timeout = 300

    def version_string(self):
        return self.server_version

    # Any method name, lower-case ones included, reaches the same dispatcher.
    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    # ---- logging: one line per request, path only (the query may carry
    # cookie text through the header control, so it is never logged).

    def log_request(self, code="-", size="-"):
        self._log_line(code)

    def _log_line(self, outcome):
        path = (self.path or "").split("?", 1)[0]
        self.server.log.write(f"{self.command or '-'} {path or '-'} {outcome}\n")
        self.server.log.flush()

    def log_message(self, format, *args):
        self.server.log.write("dev-api: " + (format % args) + "\n")
        self.server.log.flush()

    # ---- request parsing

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

    def held_or_unauthorized(self):
        """The hold and 401 controls, for requests outside /_test/: waits while held,
        then answers 401 when the rule applies (True when it did)."""
        if self.req_path.startswith("/_test/"):
            return False
        with self.server.lock:
            hold = self.server.holds.get(self.req_path)
            if hold is not None and hold["taken"]:
                hold = None
            if hold is not None:
                hold["taken"] = True
                self.server.waiting += 1
        if hold is not None:
            hold["gate"].wait(MAX_HOLD_SECONDS)
            with self.server.lock:
                self.server.waiting -= 1
        with self.server.lock:
            rule = self.server.unauthorized
            if rule is None or rule["path"] not in (None, self.req_path):
                return False
            if rule["left"] is not None:
                rule["left"] -= 1
                if rule["left"] == 0:
                    self.server.unauthorized = None
        self.send_bytes(401, rule["body"], "application/json")
        return True

    def _read_body(self):
        limit = MAX_REQUEST_BODY
        if self.req_path in SMALL_BODY_PATHS:
            limit = SMALL_BODY_LIMIT
        elif (self.req_path == NOTIFICATION_CONTROLS
              or self.req_path.startswith(NOTIFICATION_CONTROLS + "/")):
            limit = NOTIFICATION_BODY_LIMIT
        if "chunked" in (self.headers.get("transfer-encoding") or "").lower():
            return self._read_chunked(limit)
        length = self.headers.get("content-length")
        if not length:
            return b""
        try:
            length = int(length)
        except ValueError:
            raise BadRequest("content-length is not a number") from None
        if length < 0 or length > limit:
            raise BadRequest("request body too large")
        return self.rfile.read(length)

    def _read_chunked(self, limit):
        parts, total = [], 0
        while True:
            line = self.rfile.readline(65537)
            try:
                size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BadRequest("malformed chunked body") from None
            if size == 0:
                while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(parts)
            total += size
            if total > limit:
                raise BadRequest("request body too large")
            parts.append(self.rfile.read(size))
            self.rfile.readline(3)

    def _query_headers(self, query):
        # Values are percent-decoded to raw bytes (latin-1 maps byte to char and
        # send_header encodes back with latin-1), so "%E9" sends the byte 0xE9.
        headers = []
        for key, item in parse_query(query, encoding="latin-1"):
            if key != "header":
                continue
            name, sep, value = item.partition(":")
            name, value = name.strip(), value.lstrip(" \t")
            if not sep or not name or not set(name) <= _TOKEN_CHARS:
                raise BadRequest("header must be name:value with a token name")
            if any(c in value for c in "\r\n\0"):
                raise BadRequest("header value must not hold CR, LF or NUL")
            headers.append((name, value))
        return headers

    def request_cookies(self):
        cookies = {}
        for line in self.headers.get_all("cookie") or []:
            for piece in line.split(";"):
                name, sep, value = piece.strip().partition("=")
                if sep and name and name not in cookies:
                    cookies[name] = value
        return cookies

    def current_session(self):
        token = self.request_cookies().get(SESSION_COOKIE)
        if not token:
            return None, None
        with self.server.lock:
            entry = self.server.sessions.get(token)
            if entry and entry[1] <= self.server.clock():
                del self.server.sessions[token]
                entry = None
        return (token, entry[0]) if entry else (None, None)

    def json_body(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            raise BadRequest("the body is not JSON") from None

    # ---- responses

    def start(self, status, headers=()):
        self.send_response(status)
        for name, value in list(headers) + self.extra_headers:
            self.send_header(name, value)
        self.end_headers()

    def send_bytes(self, status, body, content_type, headers=()):
        headers = list(headers)
        if status in (204, 304) or 100 <= status < 200:
            body = b""
        else:
            headers += [("Content-Type", content_type),
                        ("Content-Length", str(len(body)))]
        self.start(status, headers)
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, headers=()):
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_bytes(status, body, "application/json", headers)

    def error(self, status, code, message):
        self.send_json(status, {"error": code, "message": message})

    def allow(self, *methods):
        if self.command in methods:
            return True
        self.send_json(405, {"error": "method-not-allowed",
                             "message": f"{self.command} is not allowed here"},
                       [("Allow", ", ".join(methods))])
        return False

    # ---- routing

    def route(self):
        path = self.req_path
        if path == "/echo" or path.startswith("/echo/"):
            return self.echo()
        if path == "/session":
            return self.session()
        if path == "/me":
            return self.me()
        if path == "/notifications/feed":
            return self.feed()
        if path == "/notifications":
            return self.choices()
        if path in ("/signin/handoff", "/me/handoff"):
            return self.create_handoff(path == "/me/handoff")
        if path == "/signin/handoff/exchange":
            return self.signin_exchange()
        if path == "/me/handoff/exchange":
            return self.me_exchange()
        if path == "/passkey/desktop":
            return self.passkey_page()
        if path == "/passkey/desktop/complete":
            return self.passkey_complete()
        if path.startswith("/_test/"):
            return self.test_control(path[len("/_test/"):])
        self.error(404, "not-found", "no such endpoint")

    def echo(self):
        headers = []
        for name, value in self.headers.items():
            raw = str(value).encode("latin-1", "replace")
            headers.append([name.lower(), raw.decode("utf-8", "replace")])
        try:
            body, is_base64 = self.body.decode("utf-8"), False
        except UnicodeDecodeError:
            body, is_base64 = base64.b64encode(self.body).decode("ascii"), True
        self.send_json(200, {
            "method": self.command,
            "target": self.path,
            "path": self.req_path,
            "query": self.req_query,
            "headers": headers,
            "body": body,
            "bodyBase64": is_base64,
            "bodyLength": len(self.body),
        })

    def session_cookies(self, token, max_age):
        return [
            ("Set-Cookie", f"{SESSION_COOKIE}={token}; Path=/; Max-Age={max_age};"
                           " HttpOnly; SameSite=Lax"),
            ("Set-Cookie", f"{SECURE_CHECK_COOKIE}={'1' if max_age else ''};"
                           f" Path=/; Max-Age={max_age}; Secure; HttpOnly; SameSite=Lax"),
        ]

    def session(self):
        if not self.allow("POST", "DELETE"):
            return
        if self.command == "DELETE":
            token, user = self.current_session()
            with self.server.lock:
                self.server.sign_outs.append({
                    "method": self.command,
                    "cookie": "; ".join(self.headers.get_all("cookie") or []) or None,
                    "device": self.headers.get("x-zelko-device"),
                    "signedOut": user["email"] if user else None,
                })
                del self.server.sign_outs[:-MAX_RECORDED_REQUESTS]
            if token:
                with self.server.lock:
                    self.server.sessions.pop(token, None)
            return self.send_bytes(204, b"", "", self.session_cookies("", 0))
        request = self.json_body()
        if not isinstance(request, dict):
            raise BadRequest("the body must be a JSON object")
        email, password = request.get("email"), request.get("password")
        if not isinstance(email, str) or not isinstance(password, str):
            raise BadRequest("email and password must be strings")
        if not email.strip() or password != DEV_PASSWORD:
            return self.error(401, "invalid-credentials",
                              "The email or password is not right.")
        user = user_for(email.strip())
        self.send_json(200, {"user": user}, self.new_session(user))

    def new_session(self, user):
        """Starts a session for `user`; answers the cookies that name it."""
        token = secrets.token_urlsafe(32)
        with self.server.lock:
            self.server.sessions[token] = (user, self.server.clock() + SESSION_MAX_AGE)
        return self.session_cookies(token, SESSION_MAX_AGE)

    def require_user(self):
        _, user = self.current_session()
        if user is None:
            self.error(401, "unauthenticated", "Sign in to continue.")
        return user

    def me(self):
        if self.allow("GET", "HEAD"):
            user = self.require_user()
            if user:
                self.send_json(200, {"user": user})

    def served_answer(self, name):
        """Sends the answer a test set in place of the real one; False when none is set."""
        with self.server.lock:
            answer = self.server.answers.get(name)
        if answer is None:
            return False
        self.send_bytes(*answer)
        return True

    def feed(self):
        if self.allow("GET", "HEAD") and self.require_user():
            if self.served_answer("feed"):
                return
            with self.server.lock:
                items = list(self.server.notifications)
            unread = sum(1 for item in items if item.get("seenAt") is None)
            self.send_json(200, {"items": items, "unreadCount": unread})

    def choices(self):
        if self.allow("GET", "HEAD") and self.require_user():
            if self.served_answer("choices"):
                return
            with self.server.lock:
                choices = self.server.choices
            self.send_json(200, choices)

    # ---- passkey hand-off: the page creates a hand-off for its challenge, the browser
    # ceremony turns it into a one-time code, the shell redeems code and verifier.

    def create_handoff(self, for_signed_in_user):
        if not self.allow("POST"):
            return
        user = None
        if for_signed_in_user:
            user = self.require_user()
            if user is None:
                return
            request = strict_json_object(self.body, ("challenge", "purpose"))
            purpose = request["purpose"]
            if purpose not in ("prove", "register"):
                raise BadRequest("purpose must be prove or register")
        else:
            request = strict_json_object(self.body, ("challenge",))
            purpose = "sign-in"
        if not is_token_43(request["challenge"]):
            raise BadRequest("challenge must be 32 bytes as unpadded base64url")
        handoff_id = secrets.token_urlsafe(32)
        with self.server.lock:
            now = self.server.clock()
            self._forget_expired(now)
            if len(self.server.handoffs) >= MAX_HANDOFFS:
                raise Refused(503, "too-many-handoffs", "Too many hand-offs are open.")
            expires = now + HANDOFF_LIFETIME
            self.server.handoffs[handoff_id] = Handoff(purpose, request["challenge"],
                                                       user, expires)
        self.send_json(201, {"handoffId": handoff_id, "expiresAt": iso_millis(expires),
                             "purpose": purpose})

    def _forget_expired(self, now):
        # Called with the lock held.
        handoffs = self.server.handoffs
        for handoff_id in [k for k, h in handoffs.items() if h.expires <= now]:
            code = handoffs.pop(handoff_id).code
            self.server.codes.pop(code, None)

    def passkey_page(self):
        if self.allow("GET", "HEAD"):
            self.send_bytes(200, PASSKEY_PAGE, "text/html; charset=utf-8", [
                ("Content-Security-Policy", PASSKEY_PAGE_CSP),
                ("Cache-Control", "no-store"),
                ("Referrer-Policy", "no-referrer"),
            ])

    def passkey_complete(self):
        """The ceremony's end: one code for the hand-off, as the link back to the app."""
        if not self.allow("POST"):
            return
        request = strict_json_object(self.body, ("handoffId",), ("email",))
        email = request.get("email")
        if email is not None and not email.strip():
            raise BadRequest("email must not be empty")
        code = secrets.token_urlsafe(32)
        with self.server.lock:
            handoff = self.server.handoffs.get(request["handoffId"])
            if handoff is None:
                raise Refused(404, "unknown-handoff", "This hand-off is not known.")
            if handoff.expires <= self.server.clock():
                raise Refused(410, "handoff-expired", "This hand-off has expired.")
            if handoff.code is not None:
                raise Refused(409, "handoff-used", "This hand-off was already completed.")
            if handoff.purpose == "sign-in":
                handoff.user = user_for((email or PASSKEY_EMAIL).strip())
            elif email is not None:
                raise BadRequest("email applies to a sign-in hand-off only")
            handoff.code = code
            self.server.codes[code] = request["handoffId"]
        self.send_json(200, {"link": "zelko://passkey?code=" + code})

    def redeem(self, code, verifier, purposes, user=None):
        """Takes the code's hand-off out, so each code is tried once, then checks it."""
        with self.server.lock:
            handoff = self.server.handoffs.pop(self.server.codes.pop(code, None), None)
            now = self.server.clock()
        if handoff is None:
            raise Refused(400, "invalid-code", "This code is not known or was already used.")
        if handoff.expires <= now:
            raise Refused(400, "code-expired", "This code has expired.")
        if handoff.purpose not in purposes:
            raise Refused(400, "wrong-purpose", "This code is for another kind of hand-off.")
        if user is not None and handoff.user["id"] != user["id"]:
            raise Refused(403, "not-your-handoff", "This code belongs to another account.")
        if not _VERIFIER.fullmatch(verifier) or not hmac.compare_digest(
                s256(verifier), handoff.challenge):
            raise Refused(400, "invalid-verifier", "The verifier does not match the challenge.")
        return handoff

    def signin_exchange(self):
        if not self.allow("POST"):
            return
        request = strict_json_object(
            self.body, ("code", "deviceId", "deviceLabel", "devicePlatform", "verifier"),
            ("continuation",))
        handoff = self.redeem(request["code"], request["verifier"], ("sign-in",))
        self.send_json(200, {"signedIn": True, "firstConfirmation": False},
                       self.new_session(handoff.user))

    def me_exchange(self):
        if not self.allow("POST"):
            return
        user = self.require_user()
        if user is None:
            return
        keys = self.headers.get_all("idempotency-key") or []
        if len(keys) != 1 or not 0 < len(keys[0]) <= MAX_IDEMPOTENCY_KEY:
            raise BadRequest("one idempotency-key header is needed")
        request = strict_json_object(self.body, ("code", "verifier"))
        asked = (request["code"], request["verifier"])
        slot = (user["id"], keys[0])
        with self.server.lock:
            earlier = self.server.idempotent.get(slot)
        if earlier is not None:
            # A retry of the same request gets the same answer; the code is not reused.
            if earlier[0] != asked:
                raise Refused(422, "idempotency-key-reused",
                              "This idempotency-key was used for another request.")
            return self.send_json(200, earlier[1])
        handoff = self.redeem(request["code"], request["verifier"], ("prove", "register"),
                              user)
        if handoff.purpose == "prove":
            answer = {"outcome": "proved", "minutes": PASSKEY_MINUTES}
        else:
            answer = {"outcome": "added", "credentialId": b64url(secrets.token_bytes(16)),
                      "name": "Zelko Desktop passkey", "suggested": True,
                      "recoveryCodes": [f"{secrets.token_hex(3)}-{secrets.token_hex(3)}"
                                        for _ in range(RECOVERY_CODES)]}
        with self.server.lock:
            idempotent = self.server.idempotent
            idempotent[slot] = (asked, answer)
            while len(idempotent) > MAX_RECORDED_REQUESTS:
                del idempotent[next(iter(idempotent))]
        self.send_json(200, answer)

    # ---- test controls

    def test_control(self, rest):
        name, _, arg = rest.partition("/")
        handler = {
            "status": self.t_status,
            "redirect": self.t_redirect,
            "bytes": self.t_bytes,
            "non-utf8": self.t_non_utf8,
            "drop": self.t_drop,
            "connections": self.t_connections,
            "requests": self.t_requests,
            "notifications": self.t_notifications,
            "passkey": self.t_passkey,
            "reset": self.t_reset,
            "unauthorized": self.t_unauthorized,
            "hold": self.t_hold,
            "sign-outs": self.t_sign_outs,
        }.get(name)
        if handler is None:
            return self.error(404, "not-found", "no such test control")
        handler(arg)

    def t_status(self, arg):
        try:
            status = int(arg)
        except ValueError:
            raise BadRequest("the status must be a number") from None
        if not 200 <= status <= 599:
            raise BadRequest("the status must be between 200 and 599")
        if "body" in self.params:
            body = self.params["body"].encode("utf-8")
            content_type = self.params.get("content_type", "application/json")
            return self.send_bytes(status, body, content_type)
        self.send_json(status, {"status": status})

    def t_redirect(self, arg):
        status = int_param(self.params, "status", 302, 300, 399)
        location = self.params.get("location", "/echo/redirected")
        if any(c in location for c in "\r\n\0"):
            raise BadRequest("location must not hold CR, LF or NUL")
        self.send_json(status, {"location": location}, [("Location", location)])

    def t_bytes(self, arg):
        try:
            size = int(arg)
        except ValueError:
            raise BadRequest("the size must be a number") from None
        if not 0 <= size <= MAX_BYTES_BODY:
            raise BadRequest(f"the size must be between 0 and {MAX_BYTES_BODY}")
        kind = self.params.get("type", "binary")
        if kind not in ("binary", "text"):
            raise BadRequest("type must be binary or text")
        content_type = ("text/plain; charset=utf-8" if kind == "text"
                        else "application/octet-stream")
        pause = int_param(self.params, "body_delay_ms", 0, 0, MAX_DELAY_MS)
        self.start(200, [("Content-Type", content_type),
                         ("Content-Length", str(size))])
        if self.command == "HEAD":
            return
        if pause:
            self.wfile.flush()
            time.sleep(pause / 1000)
        block = memoryview(_BLOCK)
        left = size
        while left:
            n = min(left, CHUNK)
            self.wfile.write(block[:n])
            left -= n

    def t_non_utf8(self, arg):
        status = int_param(self.params, "status", 200, 200, 599)
        self.send_bytes(status, b"caf\xe9 \xff\xfe not UTF-8\n",
                        "text/plain; charset=iso-8859-1")

    def t_drop(self, arg):
        self.close_connection = True
        if self.params.get("partial"):
            # Headers promise more than is sent, then the connection ends.
            self.start(200, [("Content-Type", "text/plain"),
                             ("Content-Length", "1024")])
            self.wfile.write(b"partial body")
            self.wfile.flush()
            return
        self._log_line("dropped")

    def t_connections(self, arg):
        if self.command == "DELETE":
            with self.server.lock:
                self.server.connections = 0
        elif not self.allow("GET", "HEAD", "DELETE"):
            return
        with self.server.lock:
            count = self.server.connections
        self.send_json(200, {"connections": count})

    def record(self, attribute, key):
        """Answers a record kept by the server; DELETE also empties it."""
        if not self.allow("GET", "DELETE"):
            return
        with self.server.lock:
            entries = list(getattr(self.server, attribute))
            if self.command == "DELETE":
                getattr(self.server, attribute).clear()
        self.send_json(200, {key: entries})

    def t_requests(self, arg):
        self.record("requests", "requests")

    def t_passkey(self, arg):
        # The browser ceremony's button, pressed without a browser.
        if arg != "press":
            return self.error(404, "not-found", "no such test control")
        self.passkey_complete()

    def t_unauthorized(self, arg):
        """PUT {"path", "count", "body"}: requests to path (any path outside /_test/ when
        null) are answered 401 with body, count times or (null) until DELETE."""
        if not self.allow("PUT", "DELETE"):
            return
        if self.command == "DELETE":
            with self.server.lock:
                self.server.unauthorized = None
            return self.send_bytes(204, b"", "")
        rule = self.json_body()
        if not isinstance(rule, dict) or set(rule) - {"path", "count", "body"}:
            raise BadRequest("give an object with path, count and body only")
        path, count, body = rule.get("path"), rule.get("count"), rule.get("body")
        if path is not None and not (isinstance(path, str) and path.startswith("/")
                                     and not path.startswith("/_test/")):
            raise BadRequest("path must be null or a path outside /_test/")
        if count is not None and not (type(count) is int and count >= 1):
            raise BadRequest("count must be null or a positive integer")
        if body is not None and not isinstance(body, str):
            raise BadRequest("body must be null or a string")
        body = UNAUTHORIZED_BODY if body is None else body.encode("utf-8")
        with self.server.lock:
            self.server.unauthorized = {"path": path, "left": count, "body": body}
        self.send_json(200, {"path": path, "count": count})

    def t_hold(self, arg):
        """PUT {"path"}: the next request to path waits until DELETE releases it (or
        MAX_HOLD_SECONDS pass); GET tells how many are waiting."""
        if not self.allow("GET", "PUT", "DELETE"):
            return
        if self.command == "PUT":
            request = strict_json_object(self.body, ("path",))
            if not request["path"].startswith("/") or request["path"].startswith("/_test/"):
                raise BadRequest("path must be a path outside /_test/")
            with self.server.lock:
                old = self.server.holds.get(request["path"])
                if old is not None:
                    old["gate"].set()
                self.server.holds[request["path"]] = {"gate": threading.Event(),
                                                      "taken": False}
        elif self.command == "DELETE":
            with self.server.lock:
                for hold in self.server.holds.values():
                    hold["gate"].set()
                self.server.holds = {}
        with self.server.lock:
            waiting = self.server.waiting
        self.send_json(200, {"waiting": waiting})

    def t_sign_outs(self, arg):
        self.record("sign_outs", "signOuts")

    def t_reset(self, arg):
        if self.allow("POST"):
            self.server.reset_state()
            self.send_json(200, {"reset": True})

    def t_notifications(self, arg):
        if arg in ANSWER_CONTROLS:
            return self.t_answer(ANSWER_CONTROLS[arg])
        if arg == "choices":
            if not self.allow("PUT", "POST"):
                return
            choices = self.json_body()
            with self.server.lock:
                self.server.choices = choices
            return self.send_json(200, choices)
        if arg:
            return self.t_item(arg)
        if not self.allow("POST", "DELETE"):
            return
        if self.command == "DELETE":
            with self.server.lock:
                self.server.notifications = []
            return self.send_bytes(204, b"", "")
        item = self._item_from_request()
        with self.server.lock:
            self.server.notifications.append(item)
        self.send_json(201, {"item": item})

    def t_item(self, arg):
        """One item, named by its percent-encoded id: removed, changed or marked seen."""
        raw_id, _, action = arg.partition("/")
        try:
            item_id = unquote(raw_id, errors="strict")
        except UnicodeDecodeError:
            raise BadRequest("the id is not percent-encoded UTF-8") from None
        if action not in ("", "seen"):
            return self.error(404, "not-found", "no such test control")
        if action == "seen":
            if not self.allow("POST"):
                return
            change = {"seenAt": iso_millis(self.server.clock())}
        elif not self.allow("DELETE", "PATCH"):
            return
        elif self.command == "DELETE":
            with self.server.lock:
                before = len(self.server.notifications)
                self.server.notifications = [
                    item for item in self.server.notifications
                    if item.get("id") != item_id]
                removed = before - len(self.server.notifications)
            if not removed:
                return self.error(404, "not-found", "no item with this id")
            return self.send_bytes(204, b"", "")
        else:
            change = strict_json(self.body)
            if not isinstance(change, dict):
                raise BadRequest("a change must be a JSON object")
            if "id" in change:
                raise BadRequest("the id of an item cannot be changed")
        # Every item with this id (a malformed feed may repeat one) takes the change;
        # null removes a key.
        with self.server.lock:
            changed = [item for item in self.server.notifications
                       if item.get("id") == item_id]
            for item in changed:
                for key, value in change.items():
                    if value is None:
                        item.pop(key, None)
                    else:
                        item[key] = value
            changed = json.loads(json.dumps(changed))
        if not changed:
            return self.error(404, "not-found", "no item with this id")
        self.send_json(200, {"items": changed})

    def t_answer(self, name):
        """Sets (PUT) or clears (DELETE) the answer served instead of the real one."""
        if not self.allow("PUT", "DELETE"):
            return
        if self.command == "DELETE":
            with self.server.lock:
                self.server.answers.pop(name, None)
            return self.send_bytes(204, b"", "")
        request = strict_json(self.body)
        if not isinstance(request, dict):
            raise BadRequest("the body must be a JSON object")
        unknown = set(request) - {"status", "body", "bodyBase64", "contentType"}
        if unknown:
            raise BadRequest(f"unknown key {sorted(unknown)[0]!r}")
        if not request:
            raise BadRequest("give a status, a body or both")
        status = request.get("status", 200)
        if type(status) is not int or not 200 <= status <= 599:
            raise BadRequest("status must be an integer from 200 to 599")
        content_type = request.get("contentType", "application/json")
        if not (isinstance(content_type, str) and content_type.isascii()
                and content_type.isprintable()):
            raise BadRequest("contentType must be printable ASCII")
        if "body" in request and "bodyBase64" in request:
            raise BadRequest("give body or bodyBase64, not both")
        if "bodyBase64" in request:
            if not isinstance(request["bodyBase64"], str):
                raise BadRequest("bodyBase64 must be a string")
            try:
                body = base64.b64decode(request["bodyBase64"], validate=True)
            except ValueError:
                raise BadRequest("bodyBase64 is not base64") from None
        elif "body" in request:
            if not isinstance(request["body"], str):
                raise BadRequest("body must be a string")
            body = request["body"].encode("utf-8")
        else:
            body = json.dumps({"status": status}).encode("utf-8")
        with self.server.lock:
            self.server.answers[name] = (status, body, content_type)
        self.send_json(200, {"status": status, "bodyLength": len(body)})

    def _item_from_request(self):
        content_type = (self.headers.get("content-type") or "").lower()
        if content_type.startswith("application/x-www-form-urlencoded"):
            form = dict(parse_query(self.body.decode("utf-8", "replace")))
            item = {"id": form.get("id") or str(uuid.uuid4()),
                    "event": form.get("event", "mention"),
                    "href": form.get("href") or None,
                    "seenAt": form.get("seenAt") or None}
            if "title" in form:
                item["onALockScreen"] = {"title": form["title"],
                                         "body": form.get("body") or None}
            return item
        # JSON items are stored as given, so that a test can also serve a
        # malformed feed on purpose; only a missing id is filled in.
        item = self.json_body()
        if not isinstance(item, dict):
            raise BadRequest("an item must be a JSON object")
        item.setdefault("id", str(uuid.uuid4()))
        return item


# The website's ceremony page: the hand-off id travels in the fragment, so it never
# reaches a server log; the button asks for the one-time code and follows the link.
PASSKEY_SCRIPT = r"""'use strict';
(function () {
  var id = location.hash.slice(1);
  var button = document.getElementById('continue');
  var status = document.getElementById('status');
  var back = document.getElementById('back');
  if (!/^[A-Za-z0-9_-]{43}$/.test(id)) {
    status.textContent = 'This link is not complete. Start again from Zelko Desktop.';
    return;
  }
  button.disabled = false;
  button.addEventListener('click', function () {
    button.disabled = true;
    status.textContent = 'Checking your passkey…';
    fetch('/passkey/desktop/complete', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ handoffId: id })
    }).then(function (reply) {
      return reply.json().then(function (data) { return { ok: reply.ok, data: data }; });
    }).then(function (answer) {
      var link = answer.data && answer.data.link;
      if (!answer.ok || typeof link !== 'string' || link.indexOf('zelko://passkey?code=') !== 0)
        throw new Error((answer.data && answer.data.message) || 'The hand-off was refused.');
      status.textContent = 'Done. Returning to Zelko Desktop…';
      back.href = link;
      back.hidden = false;
      location.href = link;
    }).catch(function (e) {
      status.textContent = 'This hand-off could not be completed: ' + e.message;
    });
  });
})();
"""

PASSKEY_PAGE = ("""<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Zelko passkey</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="font: 16px system-ui, sans-serif; max-width: 30em; margin: 4em auto">
<h1>Continue in Zelko Desktop</h1>
<p>Use your passkey here, then return to the app.</p>
<p><button type="button" id="continue" disabled>Use my passkey</button></p>
<p id="status" role="status"></p>
<p><a id="back" hidden>Open Zelko Desktop</a></p>
<script>""" + PASSKEY_SCRIPT + """</script>
</body>
</html>
""").encode("utf-8")

PASSKEY_PAGE_CSP = (
    "default-src 'none'; script-src 'sha256-"
    + base64.b64encode(hashlib.sha256(PASSKEY_SCRIPT.encode("utf-8")).digest()).decode()
    + "'; style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'")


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
