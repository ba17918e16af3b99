"""The product's endpoints of the local API stand-in: sessions, the signed-in user, the
notification feed and choices, and the passkey hand-off."""

import base64
import datetime
import hashlib
import hmac
import re
import secrets

from http_helpers import BadRequest, Refused, strict_json_object
from passkey_page import PASSKEY_PAGE, PASSKEY_PAGE_CSP

# Stand-in credential for local development only; it protects nothing real.
DEV_PASSWORD = "zelko-dev"

SESSION_COOKIE = "zelko_session"
# Carries no authority. It is marked Secure so that a client on plain http
# can be seen to store it but never send it back.
SECURE_CHECK_COOKIE = "zelko_secure_check"
SESSION_MAX_AGE = 14 * 24 * 3600  # 1209600 seconds

# Of the records kept for the test controls, and of the answers kept per idempotency-key.
MAX_RECORDED_REQUESTS = 10_000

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
# 32 random bytes as unpadded base64url.
_TOKEN_43 = re.compile(r"[A-Za-z0-9_-]{43}")
# RFC 7636 section 4.1.
_VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")

DEFAULT_CHOICES = [
    {"key": "mention", "push": True},
    {"key": "comment", "push": True},
    {"key": "digest", "push": False},
]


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


class ProductRoutes:
    """The product's endpoints, for a handler built on http_helpers.HttpHandler."""

    def product_route(self, path):
        """The handler of a product path, or None."""
        if path == "/echo" or path.startswith("/echo/"):
            return self.echo
        if path == "/session":
            return self.session
        if path == "/me":
            return self.me
        if path == "/notifications/feed":
            return self.feed
        if path == "/notifications":
            return self.choices
        if path in ("/signin/handoff", "/me/handoff"):
            return lambda: self.create_handoff(path == "/me/handoff")
        if path == "/signin/handoff/exchange":
            return self.signin_exchange
        if path == "/me/handoff/exchange":
            return self.me_exchange
        if path == "/passkey/desktop":
            return self.passkey_page
        if path == "/passkey/desktop/complete":
            return self.passkey_complete
        return None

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
