"""Links of the zelko: scheme opened as the desktop opens them (gio open, a second launch of
the handler the project's installer registered), native intents on the product page, and
the passkey hand-off through a stand-in browser and the API stand-in, driven through
WebDriver."""
import json
import os
import re
import unittest
import urllib.parse

import harness
from harness import Session, wait_for
from webdriver import Driver

# The page's own listeners stay; these record what reached the page beside them. A command
# named in `hold` is stopped before the bridge's relay sees it when the page calls it (the
# test calls it itself when it chooses), so the shell's side can be seen without the page.
HOOKS = """
if (!window.__links) {
  const links = window.__links = { events: [], hold: [], own: false };
  for (const name of ['native-intent', 'passkey-handoff', 'passkey-handoff-late'])
    window.zelko.listen(name, (payload) => links.events.push([name, payload]));
  window.addEventListener('zelko-call', (event) => {
    if (links.own || typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (links.hold.includes(call.name)) event.stopImmediatePropagation();
  }, true);
}
return true;
"""
SECRET_SHAPED = re.compile(r"(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])")
HANDOFF_ID = re.compile(r"^[A-Za-z0-9_-]{43}$")


def start_page(session, *args):
    d = Driver(session.env(), harness.BINARY, args=("--automation", *args))
    try:
        d.wait_script("return document.body && document.body.dataset.ready")
        d.execute(HOOKS)
    except BaseException:
        d.quit()
        raise
    return d


def call(d, command, args=None):
    """The test's own command call, never held: ("ok", value) or ("error", text)."""
    return tuple(d.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const links = window.__links;"
        "links.own = true;"
        "let p;"
        "try { p = window.zelko.invoke(arguments[0], arguments[1]); }"
        "finally { links.own = false; }"
        "p.then((v) => done(['ok', v]), (e) => done(['error', String(e)]));",
        command, args if args is not None else {}))


def hold(d, *commands):
    d.execute("window.__links.hold = arguments[0]; return true;", list(commands))


def events(d, name=None):
    got = d.execute("return window.__links.events")
    return [p for n, p in got if n == name] if name else got


def wait_events(d, count, name=None, what="events"):
    """Waits until at least count events (of that name) reached the page; returns them all."""
    return wait_for(lambda: (lambda e: e if len(e) >= count else None)(events(d, name)),
                    what=what)


def text(d, selector):
    return d.execute("const e = document.querySelector(arguments[0]);"
                     "return e && e.getClientRects().length ? e.textContent : null;", selector)


def place(name, reference=None):
    return f"zelko://{name}/{reference}" if reference else f"zelko://{name}"


class LinkCase(unittest.TestCase):
    def open(self, link):
        self.assertEqual(self.s.open_link(link), 0, link)

    def assert_log_keeps_out(self, session, *texts):
        """Nothing secret-shaped and none of the texts in the app's log file."""
        lines = session.log_lines()
        self.assertTrue(lines, "the app wrote no log")
        for line in lines:
            self.assertIsNone(SECRET_SHAPED.search(line), line)
            for t in texts:
                self.assertNotIn(t, line)


class PlaceLinks(LinkCase):
    """One running app; each link is opened with gio open, as a second launch."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session().__enter__()
        cls.addClassCleanup(cls.s.__exit__, None, None, None)
        cls.s.install_link_handler()
        cls.d = start_page(cls.s)
        cls.addClassCleanup(cls.d.quit)

    def tearDown(self):
        hold(self.d)

    def test_a_place_link_brings_the_window_back_and_the_page_takes_it(self):
        s, d = self.s, self.d
        (product,) = [w for w in s.visible_windows() if w["title"] == "Zelko"]
        s.close_window(product)
        s.wait_visible(0)
        before = len(events(d, "native-intent"))
        self.open(place("Rooms", "Team-1"))
        (again,) = s.wait_visible(1)
        # The same window (on Wayland a window shown again is a new toplevel).
        if harness.WAYLAND:
            self.assertNotEqual(again["id"], product["id"])
        else:
            self.assertEqual(again["id"], product["id"])
        delivery = wait_events(d, before + 1, "native-intent", "the place intent")[before]
        self.assertEqual({k: v for k, v in delivery.items() if k != "deliveryId"},
                         {"kind": "place", "name": "rooms", "reference": "Team-1"})
        self.assertEqual(text(d, "#place"), "Place: rooms / Team-1")
        # The page's log keeps the shell's key order: the number first.
        shown = d.execute("return document.querySelector('#native-intent-log li').textContent")
        self.assertEqual(list(json.loads(shown)), ["deliveryId", "kind", "name", "reference"])
        self.assertEqual(json.loads(shown), delivery)
        # The page acknowledged it, so nothing is left pending.
        d.wait_script("return document.body.dataset.lastDelivery === arguments[0]", 15.0,
                      str(delivery["deliveryId"]))
        self.assertEqual(call(d, "pending_native_navigation"), ("ok", None))
        self.assert_log_keeps_out(s, "Team-1")

    def test_of_two_links_only_the_newer_stays_pending_until_acknowledged(self):
        d = self.d
        hold(d, "acknowledge_native_navigation")
        before = len(events(d, "native-intent"))
        self.open(place("rooms", "First"))
        self.open(place("inbox", "Second"))
        first, second = wait_events(d, before + 2, "native-intent", "both intents")[before:]
        self.assertEqual(second["deliveryId"], first["deliveryId"] + 1)
        newer = {"deliveryId": second["deliveryId"], "kind": "place", "name": "inbox",
                 "reference": "Second"}
        self.assertEqual(call(d, "pending_native_navigation"), ("ok", newer))
        self.assertEqual(call(d, "acknowledge_native_navigation",
                              {"deliveryId": first["deliveryId"]}), ("ok", None))
        self.assertEqual(call(d, "pending_native_navigation"), ("ok", newer))
        self.assertEqual(call(d, "acknowledge_native_navigation",
                              {"deliveryId": second["deliveryId"]}), ("ok", None))
        self.assertEqual(call(d, "pending_native_navigation"), ("ok", None))
        self.assertEqual(text(d, "#place"), "Place: inbox / Second")
        self.assert_log_keeps_out(self.s, "First", "Second")

    def test_links_opened_together_arrive_in_their_order(self):
        d = self.d
        before = len(events(d, "native-intent"))
        links = [place("rooms", f"Room-{i}") for i in range(8)]
        self.assertEqual(self.s.open_links(links), 0)
        got = wait_events(d, before + len(links), "native-intent", "every intent")[before:]
        self.assertEqual([(g["name"], g["reference"]) for g in got],
                         [("rooms", f"Room-{i}") for i in range(8)])
        self.assertEqual(text(d, "#place"), "Place: rooms / Room-7")

    def test_links_that_mean_nothing_change_nothing_and_log_nothing(self):
        s, d = self.s, self.d
        before = len(events(d))
        self.open(place("rooms", "Before"))
        first = wait_events(d, before + 1, what="the first link")[-1][1]
        log_before = len(s.log_lines())
        ignored = ["zelko:rooms", "zelko:///", "zelko://ro%20oms", place("a" * 129),
                   place("rooms", "a%20b")]
        for link in ignored:
            self.open(link)
        # Another scheme never reaches the app through the desktop: handed over directly.
        status, _, err = s.second_launch("https://example.com/rooms/general", "zelkox://rooms")
        self.assertEqual(status, 0, err)
        # The longest name allowed is the sentinel: everything before it was handled first.
        sentinel = "b" * 128
        self.open(place(sentinel))
        got = wait_events(d, before + 2, what="the sentinel")[before + 1:]
        self.assertEqual(got, [["native-intent", {"deliveryId": first["deliveryId"] + 1,
                                                  "kind": "place", "name": sentinel,
                                                  "reference": None}]])
        new_lines = s.log_lines()[log_before:]
        activated = [l for l in new_lines if l.endswith("existing desktop instance activated")]
        self.assertEqual(len(activated), len(ignored) + 2, new_lines)
        self.assertEqual([l for l in new_lines if l not in activated],
                         [l for l in new_lines if l.endswith("native intent: place " + sentinel)],
                         new_lines)
        self.assertEqual(len(new_lines), len(activated) + 1, new_lines)
        self.assert_log_keeps_out(s, "Before")


def exec_argv(value):
    """An Exec value read strictly by the desktop-entry rules, as the least lenient desktops
    read it: the string's own escapes, then the quoting, then %% as one %."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text, chars = "", iter(value)
    for c in chars:
        text += escapes[next(chars)] if c == "\\" else c
    args, arg, quoted, chars = [], None, False, iter(text)
    for c in chars:
        if quoted and c == "\\":
            c = next(chars)
            assert c in '"`$\\', f"{c!r} escaped inside quotes"
            arg += c
        elif c == '"':
            quoted, arg = not quoted, arg or ""
        elif c == " " and not quoted:
            if arg is not None:
                args.append(arg)
            arg = None
        else:
            assert quoted or c not in "\t\n\"'\\><~|&;$*?#()`", f"{c!r} unquoted"
            arg = (arg or "") + c
    assert not quoted, "an unclosed quote"
    return [a.replace("%%", "%") for a in args + ([arg] if arg is not None else [])]


@unittest.skipUnless(harness.WAYLAND, "the activation token of a request is Wayland's")
class ComesForward(unittest.TestCase):
    def test_a_link_opened_without_a_token_brings_the_window_forward(self):
        # gio open from a shell hands no activation token over: the app asks for its own.
        with Session() as s:
            s.install_link_handler()
            app = s.start_app()
            (product,) = s.wait_visible(1, app=app)
            other, _ = s.sway.other_window()
            try:
                self.assertEqual(s.open_link(place("Rooms", "Team-1")), 0)
                wait_for(lambda: s.sway.focused() == product["id"],
                         what="the product window focused")
            finally:
                harness.end_process(other)


class Installer(unittest.TestCase):
    """The project's installer of the link handler, with a recorder in place of the app."""

    RECORDER = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n"

    def test_any_path_is_launched_exactly_and_a_second_run_changes_nothing(self):
        with Session() as s:
            mimeapps = os.path.join(s.xdg["XDG_CONFIG_HOME"], "mimeapps.list")
            others = ("[Default Applications]\ntext/plain=editor.desktop\n\n"
                      "[Added Associations]\nx-scheme-handler/zelko=other.desktop;\n")
            with open(mimeapps, "w") as f:
                f.write(others)
            entry = os.path.join(s.xdg["XDG_DATA_HOME"], "applications",
                                 harness.BUNDLE_ID + ".desktop")
            for folder in ("plain", "with space", 'q"uote', "d$ollar", "b`ack", "back\\slash",
                           "per%cent", "%u", "s'ingle;&|<>*?#()~"):
                with self.subTest(folder=folder):
                    recorder = os.path.join(s.root, folder, "zelko")
                    os.makedirs(os.path.dirname(recorder))
                    with open(recorder, "w") as f:
                        f.write(self.RECORDER)
                    os.chmod(recorder, 0o755)
                    s.install_link_handler(recorder)
                    link = "zelko://rooms/a%20b?x=1&y=%25"
                    self.assertEqual(s.open_link(link), 0)
                    with open(os.path.join(os.path.dirname(recorder), "argv")) as f:
                        self.assertEqual(f.read().splitlines(), [link])
                    with open(entry) as f:
                        (line,) = [l for l in f.read().splitlines() if l.startswith("Exec=")]
                    self.assertIn(exec_argv(line[5:]), ([recorder, "%U"], ["env", recorder, "%U"]))
                    # Links given together reach one launch, in their order.
                    links = [place("rooms", str(i)) for i in range(8)]
                    self.assertEqual(s.open_links(links), 0)
                    with open(os.path.join(os.path.dirname(recorder), "argv")) as f:
                        self.assertEqual(f.read().splitlines(), links)
            with open(mimeapps) as f:
                self.assertEqual(f.read(), "[Default Applications]\ntext/plain=editor.desktop\n"
                                 f"x-scheme-handler/zelko={harness.BUNDLE_ID}.desktop\n\n"
                                 "[Added Associations]\nx-scheme-handler/zelko=other.desktop;\n")
            with open(entry) as f:
                text = f.read()
            self.assertIn("\nMimeType=x-scheme-handler/zelko;\n", text)
            self.assertIn(f"\nStartupWMClass={harness.BUNDLE_ID}\n", text)
            def state():
                with open(entry) as e, open(mimeapps) as m:
                    return os.stat(entry).st_mtime_ns, os.stat(entry).st_ino, e.read(), m.read()
            before = state()
            s.install_link_handler(recorder)
            self.assertEqual(state(), before)


class LaunchedByALink(LinkCase):
    def test_the_link_of_the_first_launch_reaches_the_page_once_it_loaded(self):
        with Session() as s:
            d = start_page(s, "zelko://rooms/Launch-7")
            try:
                d.wait_script("return document.body.dataset.lastDelivery === '1'")
                self.assertEqual(text(d, "#place"), "Place: rooms / Launch-7")
                self.assertEqual(call(d, "pending_native_navigation"), ("ok", None))
                shown = d.execute("return [...document.querySelectorAll('#native-intent-log li')]"
                                  ".map((li) => JSON.parse(li.textContent))")
                self.assertTrue(shown)
                for delivery in shown:
                    self.assertEqual(delivery, {"deliveryId": 1, "kind": "place", "name": "rooms",
                                                "reference": "Launch-7"})
            finally:
                d.quit()
            self.assert_log_keeps_out(s, "Launch-7")

    def test_links_of_the_first_launch_are_routed_in_their_order(self):
        with Session() as s:
            d = start_page(s, "zelko://rooms/First", "zelko://inbox/Second")
            try:
                # Each link is a delivery; only the newest stays for the page to take.
                d.wait_script("return document.body.dataset.lastDelivery === '2'")
                self.assertEqual(text(d, "#place"), "Place: inbox / Second")
            finally:
                d.quit()


class PasskeyFlow(LinkCase):
    """A hand-off started on the page: the stand-in browser receives its address, the
    stand-in's press gives the link, gio open brings it back."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(cls.s.__exit__, None, None, None)
        cls.browser = staticmethod(cls.s.install_browser())
        cls.s.install_link_handler()
        cls.d = start_page(cls.s)
        cls.addClassCleanup(cls.d.quit)

    def begin(self, button):
        s, d = self.s, self.d
        s.api("DELETE", "/_test/requests")
        seen = len(self.browser())
        d.execute("document.getElementById(arguments[0]).click(); return true;", button)
        address = wait_for(lambda: self.browser()[seen:], what="the browser to open")
        self.assertEqual(len(address), 1, address)
        url = urllib.parse.urlsplit(address[0])
        self.assertEqual(url.path, "/passkey/desktop")
        self.assertRegex(url.fragment, HANDOFF_ID)
        d.wait_script("return document.body.dataset.passkey === 'waiting'")
        link = s.api("POST", "/_test/passkey/press",
                     json.dumps({"handoffId": url.fragment}).encode())["link"]
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)["code"][0]
        self.assertTrue(link.startswith("zelko://passkey?code="), link)
        return url.fragment, link, code

    def requests(self, target):
        return [r for r in self.s.api("GET", "/_test/requests")["requests"] if r == target]

    def sentinel(self, reference):
        """A later link and a later request: what an earlier link set going has been done."""
        before = len(events(self.d, "native-intent"))
        self.open(place("rooms", reference))
        intent = wait_events(self.d, before + 1, "native-intent", "the sentinel link")[-1]
        self.assertEqual(intent["reference"], reference)
        self.assertEqual(call(self.d, "api_request", {"request": {
            "path": "/api/zelko/me", "method": "GET", "headers": {}}})[0], "ok")
        self.assertTrue(self.requests("GET /me"))


class PasskeySignIn(PasskeyFlow):
    def test_cancelled_before_the_link_nothing_is_delivered(self):
        s, d = self.s, self.d
        handoff, link, code = self.begin("passkey-signin")
        d.execute("document.getElementById('passkey-cancel').click(); return true;")
        d.wait_script("return document.body.dataset.passkey === 'idle'")
        self.open(link)
        self.sentinel("Ref-cancel")
        self.assertEqual(events(d, "passkey-handoff"), [])
        self.assertEqual(self.requests("POST /signin/handoff/exchange"), [])
        self.assertEqual(d.execute("return document.body.dataset.account"), "signed-out")
        self.assert_log_keeps_out(s, handoff, code, "Ref-cancel")

    def test_signed_in_by_the_link_and_a_replayed_code_refused(self):
        s, d = self.s, self.d
        handoff, link, code = self.begin("passkey-signin")
        before = len(events(d, "passkey-handoff"))
        returned = sum("passkey hand-off returned" in l for l in s.log_lines())
        self.open(link)
        outcome = wait_events(d, before + 1, "passkey-handoff", "the outcome")[before:]
        self.assertEqual(outcome, [{"kind": "signed-in", "firstConfirmation": False}])
        d.wait_script("return document.body.dataset.passkey === 'signed-in'"
                      " && document.body.dataset.account === 'signed-in'")
        self.assertIn("passkey@example.com", text(d, "#signed-in-as"))
        cookies = json.loads(s.read_config("desktop-session.json"))
        self.assertEqual(sorted(cookies), ["zelko_secure_check", "zelko_session"])
        self.assertEqual(len(self.requests("POST /signin/handoff/exchange")), 1)

        # The same code again: nothing pending any more, so no exchange and no outcome.
        self.open(link)
        self.sentinel("Ref-replay")
        self.assertEqual(len(events(d, "passkey-handoff")), before + 1)
        self.assertEqual(len(self.requests("POST /signin/handoff/exchange")), 1)
        self.assertEqual(sum("passkey hand-off returned" in l for l in s.log_lines()), returned + 2)
        self.assert_log_keeps_out(s, handoff, code, "Ref-replay",
                                  cookies["zelko_session"]["value"])


class PasskeyRegistration(PasskeyFlow):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.d.execute("document.getElementById('signin-email').value = 'ada@example.com';"
                      "document.getElementById('signin-password').value = 'zelko-dev';"
                      "document.getElementById('signin-submit').click(); return true;")
        cls.d.wait_script("return document.body.dataset.account === 'signed-in'")

    def test_registration_while_the_page_waits_gives_ticket_1_and_the_outcome_once(self):
        s, d = self.s, self.d
        hold(d, "take_late_passkey_added")
        handoff, link, code = self.begin("passkey-add")
        self.open(link)
        outcome = wait_events(d, 1, "passkey-handoff", "the outcome")
        self.assertEqual(outcome, [{"kind": "added", "ticket": 1}])
        self.assertEqual(self.requests("POST /me/handoff/exchange"), ["POST /me/handoff/exchange"])
        kind, added = call(d, "take_late_passkey_added", {"ticket": 1})
        self.assertEqual(kind, "ok")
        self.assertEqual(added["kind"], "added")
        self.assertEqual(set(added), {"kind", "credentialId", "name", "suggested", "recoveryCodes"})
        self.assertEqual(len(added["recoveryCodes"]), 8)
        self.assertEqual(call(d, "take_late_passkey_added", {"ticket": 1}), ("ok", None))
        self.sentinel("Ref-added")
        self.assertEqual(events(d, "passkey-handoff-late"), [])
        self.assert_log_keeps_out(s, handoff, code, "Ref-added", *added["recoveryCodes"])


if __name__ == "__main__":
    harness.main()
