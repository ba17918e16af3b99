"""HTTP plumbing of the local API stand-in: strict JSON reading, bounded request bodies,
the header control's extra headers, and answers that always carry their length."""

import json
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl

MAX_REQUEST_BODY = 64 * 1024 * 1024

_TOKEN_CHARS = set("!#$%&'*+-.^_`|~0123456789"
                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


class BadRequest(Exception):
    pass


class Refused(Exception):
    """A request the service turns down: answered as {"error": code, "message": text}."""

    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code = status, code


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


class HttpHandler(BaseHTTPRequestHandler):
    """HTTP/1.1 with keep-alive, one log line per request, bounded bodies and JSON
    answers; a subclass gives dispatch() and body_limit()."""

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

    def body_limit(self):
        """The most this request's body may hold."""
        return MAX_REQUEST_BODY

    def _read_body(self):
        limit = self.body_limit()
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
