"""The session's lifecycle through the page, against the API stand-in, driven through
WebDriver: an answer that ends the session, reachability, requests that hand the session
over, and a passkey sign-in nobody waits for any more signed out at the service."""
import json
import os
import re
import stat
import unittest

import harness
import test_links
from buspeer import BusPeer
from harness import Session, wait_for
from test_links import call, events, hold, start_page, text, wait_events

SIGN_IN = {"path": "/api/zelko/session", "method": "POST",
           "headers": {"content-type": "application/json"},
           "body": json.dumps({"email": "ada@example.com", "password": "zelko-dev"})}
# Beside the hand-off events test_links records, the two of the session's lifecycle.
SESSION_HOOKS = """
if (!window.__session) {
  window.__session = true;
  for (const name of ['native-session-ended', 'native-reachability'])
    window.zelko.listen(name, (payload) => window.__links.events.push([name, payload]));
}
return true;
"""
EXPIRED = json.dumps({"error": "expired"})
REAUTHENTICATE = json.dumps({"error": "reauthentication-required"})
FAR_AHEAD = "2099-01-01T00:00:00.000Z"
FULL_LIFETIME = 600_000


def request(path, method="GET"):
    return {"request": {"path": path, "method": method, "headers": {}}}


def sent_cookie(d):
    """The cookie header the next request carries, or None."""
    status, reply = call(d, "api_request", request("/api/zelko/echo"))
    assert status == "ok", reply
    return dict(json.loads(reply["body"])["headers"]).get("cookie")


def session_token(s):
    return json.loads(s.read_config("desktop-session.json"))["zelko_session"]["value"]


class SessionCase(test_links.PasskeyFlow):
    """One app with the stand-in browser and the link handler; each test signs in first."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.d.execute(SESSION_HOOKS)

    def sign_in(self):
        self.assertEqual(call(self.d, "api_request", {"request": SIGN_IN})[1]["status"], 200)
        return session_token(self.s)

    def unauthorized(self, body, count=1):
        self.s.api("PUT", "/_test/unauthorized",
                   json.dumps({"path": "/me", "count": count, "body": body}).encode())


class AnsweredUnauthorized(SessionCase):
    def test_a_401_ends_the_session_unless_it_asks_for_reauthentication(self):
        s, d = self.s, self.d
        d.execute("document.getElementById('signin-email').value = 'ada@example.com';"
                  "document.getElementById('signin-password').value = 'zelko-dev';"
                  "document.getElementById('signin-submit').click(); return true;")
        d.wait_script("return document.body.dataset.account === 'signed-in'")
        token = session_token(s)
        ended = len(events(d, "native-session-ended"))
        with BusPeer(s.bus_address) as bus:
            badge = bus.record("com.canonical.Unity.LauncherEntry", "Update")
            self.assertEqual(call(d, "set_unread_badge", {"rooms": 5}), ("ok", None))
            badge.wait(lambda got: any(u.args[1].get("count") == 5 for u in got), what="5")

            self.unauthorized(REAUTHENTICATE)
            status, reply = call(d, "api_request", request("/api/zelko/me"))
            self.assertEqual((status, reply["status"]), ("ok", 401))
            self.assertEqual(session_token(s), token)
            self.assertEqual(sent_cookie(d), "zelko_session=" + token)

            self.unauthorized(EXPIRED)
            status, reply = call(d, "api_request", request("/api/zelko/me"))
            self.assertEqual((status, reply["status"], reply["body"]), ("ok", 401, EXPIRED))
            self.assertFalse(os.path.exists(os.path.join(s.config_dir(), "desktop-session.json")))
            self.assertIsNone(sent_cookie(d))
            got = wait_events(d, ended + 1, "native-session-ended", "the end of the session")
            self.assertEqual(got[ended:], [None], "one event, for the 401 that ended it")
            updates = badge.wait(lambda got: got and got[-1].args[1].get("count-visible") is False,
                                 what="the badge cleared")
            self.assertEqual([u.args[1].get("count") for u in updates][:2], [5, 0])

        # The page is back at the sign-in view and has forgotten who was signed in.
        d.wait_script("return document.body.dataset.account === 'signed-out'")
        self.assertIsNotNone(text(d, "#signin-form"))
        self.assertIsNone(text(d, "#signed-in-as"))
        self.assertEqual(d.execute("return document.getElementById('account-email').textContent"), "")

    def test_a_sign_out_leaves_no_copy_of_the_session_behind(self):
        s, d = self.s, self.d
        token = self.sign_in()
        # What writes killed half-way leave: the live token, beside the file.
        copies = [os.path.join(s.config_dir(), "desktop-session.json.tmp-" + tail)
                  for tail in ("a1B2c3", "Zz9Yy8")]
        for copy in copies:
            with open(copy, "w") as f:
                f.write(json.dumps({"zelko_session": {"value": token}}))
        self.assertEqual(call(d, "api_request", request("/api/zelko/session", "DELETE"))[0], "ok")
        self.assertFalse(os.path.exists(os.path.join(s.config_dir(), "desktop-session.json")))
        self.assertEqual([c for c in copies if os.path.exists(c)], [])

    def test_two_failures_in_a_row_give_one_unreachable_and_an_answer_reachable(self):
        d = self.d
        before = len(events(d, "native-reachability"))
        self.assertIsNone(text(d, "#api-unreachable"))
        for _ in range(2):
            self.assertEqual(call(d, "api_request", request("/api/zelko/_test/drop")),
                             ("error", "Zelko could not reach the API. Try again in a moment."))
        self.assertEqual(wait_events(d, before + 1, "native-reachability")[before:], [False])
        d.wait_script("return document.body.dataset.reachable === 'false'")
        self.assertIn("can’t be reached", text(d, "#api-unreachable"))

        self.assertEqual(call(d, "api_request", request("/api/zelko/echo"))[0], "ok")
        self.assertEqual(wait_events(d, before + 2, "native-reachability")[before:], [False, True])
        d.wait_script("return document.body.dataset.reachable === 'true'")
        self.assertIsNone(text(d, "#api-unreachable"))


class StartUp(unittest.TestCase):
    def test_what_killed_writes_left_is_removed_and_the_folders_are_the_users_only(self):
        with Session() as s:
            leftovers = ["desktop-session.json.tmp-a1B2c3", ".window-state.json.tmp-000000",
                         "desktop-device.json.tmp-QwErTy"]
            kept = ["desktop-session.json.tmp-not-1", "desktop-session.json.bak"]
            for name in leftovers + kept:
                s.write_config(name, "{}")
            os.chmod(s.config_dir(), 0o755)  # as an older version made it
            app = s.start_app()
            s.wait_visible(1, app=app)  # set-up has run to its end
            self.assertEqual(sorted(n for n in leftovers + kept
                                    if os.path.exists(os.path.join(s.config_dir(), n))),
                             sorted(kept))
            state = os.path.join(s.xdg["XDG_STATE_HOME"], harness.BUNDLE_ID)
            data = os.path.join(s.xdg["XDG_DATA_HOME"], harness.BUNDLE_ID)
            for folder in (s.config_dir(), state, s.log_dir(), data,
                           os.path.join(data, "webview"), os.path.join(data, "webview-cache")):
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
            # The shared folders above them are as the user had them.
            for base in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"):
                self.assertEqual(stat.S_IMODE(os.stat(s.xdg[base]).st_mode),
                                 0o777 & ~current_umask(), base)
            self.assertEqual(app.stop(), 0)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class SessionHandedOver(SessionCase):
    def lifetime(self):
        """What opening the browser leaves of the hand-off: the full lifetime when none is
        pending, less when one is."""
        status, ms = call(self.d, "open_passkey_handoff",
                          {"handoffId": "H" * 43, "expiresAt": FAR_AHEAD})
        self.assertEqual(status, "ok", ms)
        return ms

    def registered(self):
        """A registration completed while the page waits: its outcome is held, by ticket."""
        before = len(events(self.d, "passkey-handoff"))
        _, link, _ = self.begin("passkey-add")
        self.open(link)
        outcome = wait_events(self.d, before + 1, "passkey-handoff", "the added outcome")[-1]
        self.assertEqual(outcome["kind"], "added")
        return outcome["ticket"]

    def test_a_workspace_switch_drops_the_pending_handoff_and_a_sign_out_held_outcomes_too(self):
        d = self.d
        self.sign_in()
        hold(d, "take_late_passkey_added")  # the page would collect the outcomes at once
        for method, path, keeps_held in (("POST", "/api/zelko/session/workspace", True),
                                         ("DELETE", "/api/zelko/session", False)):
            with self.subTest(method=method):
                ticket = self.registered()
                self.begin("passkey-add")
                self.assertLess(self.lifetime(), FULL_LIFETIME, "a hand-off is pending")
                cancelled = len(events(d, "passkey-handoff"))

                self.assertEqual(call(d, "api_request", request(path, method))[0], "ok")
                got = wait_events(d, cancelled + 1, "passkey-handoff", "the cancellation")
                self.assertEqual(got[cancelled:], [{"kind": "cancelled"}])
                d.wait_script("return document.body.dataset.passkey === 'idle'")
                self.assertEqual(self.lifetime(), FULL_LIFETIME, "nothing pending")
                status, held = call(d, "take_late_passkey_added", {"ticket": ticket})
                self.assertEqual(status, "ok")
                if keeps_held:
                    self.assertEqual(held["kind"], "added")
                    self.assertEqual(len(held["recoveryCodes"]), 8)
                else:
                    self.assertIsNone(held)
        hold(d)


class UnwantedSignIn(SessionCase):
    def test_a_passkey_sign_in_completed_after_the_page_cancelled_is_signed_out(self):
        s, d = self.s, self.d
        own = self.sign_in()
        jar = s.read_config("desktop-session.json")
        s.api("DELETE", "/_test/sign-outs")
        outcomes = len(events(d, "passkey-handoff"))
        handoff, link, code = self.begin("passkey-signin")

        # The exchange is held at the stand-in while the page stops waiting.
        s.api("PUT", "/_test/hold", json.dumps({"path": "/signin/handoff/exchange"}).encode())
        self.open(link)
        wait_for(lambda: s.api("GET", "/_test/hold")["waiting"] == 1, what="the exchange")
        self.assertEqual(call(d, "cancel_passkey_handoff"), ("ok", None))
        s.api("DELETE", "/_test/hold")

        (sign_out,) = wait_for(lambda: s.api("GET", "/_test/sign-outs")["signOuts"],
                               what="the sign-out")
        device = json.loads(s.read_config("desktop-device.json"))["id"]
        match = re.fullmatch(r"zelko_session=([\w-]{43}); zelko_secure_check=1", sign_out["cookie"])
        self.assertTrue(match, sign_out["cookie"])
        self.assertNotEqual(match.group(1), own)
        self.assertEqual(sign_out, {"method": "DELETE", "cookie": sign_out["cookie"],
                                    "device": device, "signedOut": "passkey@example.com"})
        # The shell's own session is as it was.
        self.assertEqual(s.read_config("desktop-session.json"), jar)
        status, reply = call(d, "api_request", request("/api/zelko/me"))
        self.assertEqual(json.loads(reply["body"])["user"]["email"], "ada@example.com")
        self.assertEqual(events(d, "passkey-handoff")[outcomes:], [])
        self.assert_log_keeps_out(s, handoff, code, own, match.group(1))


if __name__ == "__main__":
    harness.main()
