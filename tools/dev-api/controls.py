"""The /_test/ controls of the local API stand-in, by which a test sets what the product's
endpoints answer and reads what reached them; and the hold and 401 rules they set for
the other paths."""

import base64
import json
import threading
import time
import uuid
from urllib.parse import unquote

from http_helpers import BadRequest, int_param, parse_query, strict_json, strict_json_object
from routes import iso_millis

MAX_BYTES_BODY = 1024 * 1024 * 1024
MAX_DELAY_MS = 120_000
CHUNK = 256 * 1024
REQUESTS_CONTROL = "/_test/requests"
# A request stopped by the hold control waits at most this long for its release.
MAX_HOLD_SECONDS = 60
UNAUTHORIZED_BODY = b'{"error": "unauthenticated", "message": "Sign in to continue."}'
# Bodies of the notification controls: room for a feed answer just past the shell's 10 MiB
# read limit, as base64.
NOTIFICATION_CONTROLS = "/_test/notifications"
NOTIFICATION_BODY_LIMIT = 16 * 1024 * 1024
# Answers that replace the feed's or the choices' real one until cleared.
ANSWER_CONTROLS = {"feed-answer": "feed", "choices-answer": "choices"}

# Pure ASCII so that a body of any length is valid UTF-8 whatever its declared type.
_PATTERN = b"0123456789abcdefghijklmnopqrstuvwxyz\n"
_BLOCK = (_PATTERN * (CHUNK // len(_PATTERN) + 1))[:CHUNK]


class ControlRoutes:
    """The test controls, for a handler built on http_helpers.HttpHandler."""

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

    def served_answer(self, name):
        """Sends the answer a test set in place of the real one; False when none is set."""
        with self.server.lock:
            answer = self.server.answers.get(name)
        if answer is None:
            return False
        self.send_bytes(*answer)
        return True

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
