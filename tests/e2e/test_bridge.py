"""The command bridge, events and the navigation policy in the real app, driven through
WebDriver."""
import os
import threading
import unittest

from Xlib import X

import harness
from harness import Session, descendants, wait_for
from webdriver import Driver, connected_ports, listening_ports

# What the page gets when it asks for what the product does not use; the answers settle
# (an event or a promise) whether granted or not.
ASK_PERMISSIONS = """
const button = document.createElement('button');
button.id = 'ask-permissions';
button.textContent = 'Ask';
button.style = 'position: fixed; left: 10px; top: 60px; z-index: 99999';
button.addEventListener('click', () => {
  const out = {};
  const lock = new Promise((resolve) => {
    document.addEventListener('pointerlockchange', () => resolve(
        document.pointerLockElement ? 'locked' : 'pointerlockchange'), {once: true});
    document.addEventListener('pointerlockerror', () => resolve('pointerlockerror'),
                              {once: true});
    try {
      const p = button.requestPointerLock();
      if (p && p.catch) p.catch(() => resolve('pointerlockerror'));
    } catch (e) {
      resolve('pointerlockerror');
    }
  });
  // Without the feature the call may be missing or throw: refused all the same.
  const full = (async () => {
    try {
      await document.documentElement.requestFullscreen();
      return 'granted';
    } catch (e) {
      return 'refused';
    }
  })();
  const note = (async () => {
    try {
      return typeof Notification === 'undefined' ? 'denied'
          : await Notification.requestPermission();
    } catch (e) {
      return 'denied';
    }
  })();
  Promise.all([lock, full, note]).then(([pointerLock, fullscreen, notification]) => {
    window.__asked = {pointerLock, fullscreen, notification,
                      fullscreenElement: !!document.fullscreenElement};
  });
});
document.body.appendChild(button);
return true;
"""


def recorders_running(session):
    """Pids of the stand-in browser's runs still going."""
    script = os.path.join(session.root, "browser").encode()
    out = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if script in f.read().split(b"\0"):
                    out.append(int(entry))
        except (OSError, ValueError):
            continue
    return out


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)
        cls.opened = staticmethod(cls.session.install_browser(("http", "https", "mailto", "tel")))
        cls.driver = Driver(cls.session.env(), harness.BINARY)
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_script("return document.body && document.body.dataset.ready")

    def setUp(self):
        self.driver.navigate("zelko-asset://localhost/index.html")
        self.driver.wait_script("return document.body && document.body.dataset.ready")

    def test_release_info_and_realtime_address(self):
        for _ in range(3):  # the same values for the whole run
            self.assertEqual(self.driver.invoke("get_release_info"),
                             ("ok", {"currentVersion": "0.2.16", "channel": "production",
                                     "updaterConfigured": True}))
        self.assertEqual(self.driver.invoke("realtime_url"), ("ok", "ws://127.0.0.1:8000/realtime"))

    def test_names_match_exactly_arguments_are_checked_and_every_call_settles(self):
        calls = [
            ("Get_release_info", {}),
            ("get_release_infox", {}),
            ("acknowledge_native_navigation", {"deliveryId": "1"}),
            ("acknowledge_native_navigation", {"deliveryId": -1}),
            ("acknowledge_native_navigation", {"deliveryId": 1.5}),
            ("acknowledge_native_navigation", {}),
            ("prepare_passkey_handoff", {"purpose": "sign-out"}),
            ("set_unread_badge", {"rooms": "3"}),
            ("set_unread_badge", 5),
            ("get_release_info", {}),
        ]
        results = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.allSettled(arguments[0].map(([c, a]) => window.zelko.invoke(c, a)))"
            "  .then((r) => done(r.map((x) => x.status === 'fulfilled' ? [x.status, x.value]"
            "    : [x.status, x.reason, typeof x.reason])));",
            calls)
        self.assertEqual(len(results), len(calls))
        statuses = [r[0] for r in results]
        self.assertEqual(statuses, ["rejected"] * 9 + ["fulfilled"])
        # A failed call's reason is the shell's text itself.
        self.assertEqual({r[2] for r in results[:9]}, {"string"})
        self.assertEqual(results[0][1], "The command Get_release_info does not exist")
        self.assertEqual(results[1][1], "The command get_release_infox does not exist")
        for text in [r[1] for r in results[2:6]]:
            self.assertIn("deliveryId", text)
            self.assertIn("acknowledge_native_navigation", text)
        self.assertIn("purpose", results[6][1])
        self.assertIn("rooms", results[7][1])
        self.assertEqual(results[8][1],
                         "Invalid arguments for the set_unread_badge command: expected an object")

    def test_a_malformed_message_gets_its_one_answer_and_the_app_survives(self):
        # Sent as the page script would, but with texts it never writes.
        deep = 200_000
        messages = {
            900001: '{"id":900001,"kind":"command","name":"get_release_info","args":'
                    + "[" * deep + "]" * deep + "}",
            900002: '{"id":900002,"kind":7,"name":"get_release_info"}',
            900003: '{"id":900003,"kind":"command","name":{"x":1}}',
        }
        answers = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const messages = arguments[0]; const answers = {};"
            "document.addEventListener('zelko-reply', (e) => {"
            "  const a = JSON.parse(e.detail);"
            "  if (!(a.id in messages)) return;"
            "  answers[a.id] = a.reply;"
            "  if (Object.keys(answers).length === Object.keys(messages).length) done(answers);"
            "});"
            "for (const text of Object.values(messages))"
            "  document.dispatchEvent(new CustomEvent('zelko-call', {detail: text, cancelable: true}));",
            {str(k): v for k, v in messages.items()})
        self.assertEqual(answers, {str(k): {"ok": False, "error": "The bridge message is not valid"}
                                   for k in messages})
        self.assertEqual(self.driver.invoke("get_release_info")[0], "ok")

    def test_a_lone_surrogate_makes_the_message_invalid_not_shorter(self):
        # Cut at the surrogate, the text would be a complete call without what follows it;
        # a string beside the call would lose its end.
        answers = self.driver.execute_async(
            "const done = arguments[arguments.length - 1]; const answers = {};"
            "document.addEventListener('zelko-reply', (e) => {"
            "  const a = JSON.parse(e.detail);"
            "  if (a.id !== 900011 && a.id !== 900012) return;"
            "  answers[a.id] = a.reply;"
            "  if (Object.keys(answers).length === 2) done(answers);"
            "});"
            "const call = (text) => document.dispatchEvent("
            "  new CustomEvent('zelko-call', {detail: text, cancelable: true}));"
            "call('{\"id\":900011,\"kind\":\"command\",\"name\":\"get_release_info\"}\\uD800 not JSON');"
            "document.dispatchEvent(new CustomEvent('zelko-call-part',"
            "  {detail: 'Zelko \\uD800' + 'x'.repeat(70000)}));"
            "call('{\"id\":900012,\"kind\":\"host\",\"name\":\"set_title\","
            "  \"args\":{\"title\":null},\"side\":[[\"title\"]]}');")
        refused = {"ok": False, "error": "The bridge message is not valid"}
        self.assertEqual(answers, {"900011": refused, "900012": refused})
        self.assertEqual(self.driver.invoke("get_release_info")[0], "ok")

    def test_eight_strings_beside_a_call_are_taken_and_nine_refused(self):
        # Sent as the page script sends large strings: one event each, then the call naming
        # where each goes.
        answers = self.driver.execute_async(
            "const done = arguments[arguments.length - 1]; const answers = {};"
            "document.addEventListener('zelko-reply', (e) => {"
            "  const a = JSON.parse(e.detail);"
            "  if (a.id !== 900021 && a.id !== 900022) return;"
            "  answers[a.id] = a.reply;"
            "  if (Object.keys(answers).length === 2) done(answers);"
            "});"
            "const send = (id, count) => {"
            "  const keys = ['title']; for (let i = 1; i < count; i++) keys.push('k' + i);"
            "  const args = {}; for (const k of keys) args[k] = null;"
            "  for (const k of keys) document.dispatchEvent(new CustomEvent('zelko-call-part',"
            "    {detail: (k === 'title' ? 'Beside ' + count + ' ' : '') + 'x'.repeat(70000)}));"
            "  document.dispatchEvent(new CustomEvent('zelko-call', {cancelable: true,"
            "    detail: JSON.stringify({id, kind: 'host', name: 'set_title', args,"
            "                            side: keys.map((k) => [k])})}));"
            "};"
            "send(900021, 8); send(900022, 9);")
        # A title left null would be the host's argument error: the strings were placed.
        self.assertEqual(answers, {"900021": {"ok": True, "value": None},
                                   "900022": {"ok": False, "error": "The bridge message is not valid"}})

    def test_the_product_page_shows_a_failed_calls_text(self):
        # No API service runs here, so the page's account check fails in the shell.
        d = self.driver
        d.wait_script("return document.body.dataset.account === 'unknown'")
        status, reason = d.invoke("api_request", {"request": {
            "path": "/api/zelko/me", "method": "GET", "headers": {"accept": "application/json"}}})
        self.assertEqual(status, "error")
        self.assertEqual(d.execute("return document.getElementById('account-error').textContent"),
                         reason)

    def test_only_the_product_window_reaches_the_table(self):
        d = self.driver
        # From the product window the call reaches the table, which decodes its arguments.
        status, text = d.invoke("api_request", {"request": {}})
        self.assertEqual(status, "error")
        self.assertIn("request.path", text)
        product = d._request("GET", d._s("/window"))
        shell = [h for h in d._request("GET", d._s("/window/handles")) if h != product]
        self.assertEqual(len(shell), 1)
        d._request("POST", d._s("/window"), {"handle": shell[0]})
        try:
            # The hidden shell loads its page only when shown; load it here instead.
            d.navigate("zelko-asset://localhost/shell.html")
            self.assertEqual(d.url(), "zelko-asset://localhost/shell.html")
            status, text = d.invoke("api_request", {"request": {}})
            self.assertEqual(status, "error")
            self.assertIn("not allowed", text)
            status, text = d.invoke("get_release_info")
            self.assertIn("not allowed", text)
        finally:
            d._request("POST", d._s("/window"), {"handle": product})

    def test_navigation_stays_on_the_embedded_pages_and_hands_links_out(self):
        d = self.driver
        before = len(self.opened())
        handles = len(d._request("GET", d._s("/window/handles")))
        script = (
            "const a = document.createElement('a'); a.href = arguments[0];"
            "document.body.appendChild(a); a.click(); a.remove(); return true;")
        for link in ["https://example.com/page", "HTTPS://EXAMPLE.COM/Caps",
                     "tel:+15550100", "https://user@example.com/", "https://:pw@example.com/",
                     "mailto:someone@example.com", "file:///etc/passwd"]:
            d.execute(script, link)
        self.assertIsNone(d.execute("return window.open('https://example.com/popup')"))
        # A link or a form whose target opens a new window: handed out, no window opened.
        d.execute("const a = document.createElement('a'); a.href = arguments[0];"
                  "a.target = '_blank'; document.body.appendChild(a); a.click(); a.remove();"
                  "return true;", "https://example.com/blank-link")
        d.execute("const f = document.createElement('form'); f.action = arguments[0];"
                  "f.method = 'get'; f.target = '_blank';"
                  "const i = document.createElement('input'); i.name = 'q'; i.value = '1';"
                  "f.appendChild(i); document.body.appendChild(f); f.submit(); f.remove();"
                  "return true;", "https://example.com/blank-form")
        # Handed out after the others: once it is recorded and no recorder runs any more,
        # every link handed out before it is recorded too.
        d.execute(script, "https://example.com/sentinel")
        expected = ["https://example.com/page", "https://example.com/Caps",
                    "mailto:someone@example.com", "https://example.com/popup",
                    "https://example.com/blank-link", "https://example.com/blank-form?q=1",
                    "https://example.com/sentinel"]
        try:
            wait_for(lambda: "https://example.com/sentinel" in self.opened()[before:],
                     15, what="the sentinel link handed to the opener")
            wait_for(lambda: not recorders_running(self.session), 15,
                     what="the recorders to end")
        except AssertionError:
            self.fail(f"opened: {self.opened()[before:]}")
        self.assertEqual(sorted(self.opened()[before:]), sorted(expected))
        self.assertEqual(d.url(), "zelko-asset://localhost/index.html")
        self.assertEqual(len(d._request("GET", d._s("/window/handles"))), handles)
        # Between the embedded pages navigation is allowed.
        d.execute("location.href = 'index.html?desktop-settings=open'; return true;")
        wait_for(lambda: d.url() == "zelko-asset://localhost/index.html?desktop-settings=open",
                 what="navigation between embedded pages")

    def test_the_page_is_denied_pointer_lock_fullscreen_and_other_permissions(self):
        d = self.driver
        # Asked from a click, the user's gesture that WebKit wants before it would grant them.
        d.execute(ASK_PERMISSIONS)
        element = d._request("POST", d._s("/element"),
                             {"using": "css selector", "value": "#ask-permissions"})
        d._request("POST", d._s(f"/element/{next(iter(element.values()))}/click"), {})
        try:
            got = d.wait_script("return window.__asked")
        finally:
            d.execute("if (document.fullscreenElement) document.exitFullscreen();"
                      "document.exitPointerLock(); document.getElementById('ask-permissions')"
                      ".remove(); return true;")
        self.assertEqual(got, {"pointerLock": "pointerlockerror", "fullscreen": "refused",
                               "fullscreenElement": False, "notification": "denied"})

    def test_each_focus_gain_sends_one_revalidate(self):
        s, d = self.session, self.driver
        (product,) = [w for w in s.visible_windows() if w["title"] == "Zelko"]
        count = lambda: int(d.execute("return document.body.dataset.revalidateCount || '0'"))
        if harness.WAYLAND:
            # An empty workspace of its own takes the seat's focus, and so the keyboard.
            take_focus = lambda: s.sway.command("workspace elsewhere")
            give_focus = lambda: s.sway.focus(product["id"])
            done = give_focus
        else:
            other = s.x.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
            other.map()
            take_focus = lambda: other.set_input_focus(X.RevertToParent, X.CurrentTime)

            def give_focus():
                product["window"].set_input_focus(X.RevertToParent, X.CurrentTime)
                s.x.sync()

            def done():
                other.destroy()
                s.x.sync()

        def focus_elsewhere():
            take_focus()
            # The app has handled the focus loss, and an event sent before the bridge's
            # answer reaches the page before it.
            s.ping(product)
            self.assertEqual(d.invoke("get_release_info")[0], "ok")

        try:
            focus_elsewhere()
            start = count()
            for gains in range(1, 4):
                give_focus()
                wait_for(lambda: count() >= start + gains, what="native-revalidate")
                focus_elsewhere()
                self.assertEqual(count(), start + gains)
        finally:
            done()


class NoBrowser(unittest.TestCase):
    def test_a_browser_that_cannot_start_is_the_hand_offs_answer(self):
        with Session() as s:
            # Nothing handles https links here: the launch fails after the call was made.
            d = Driver(s.env(), harness.BINARY)
            try:
                d.wait_script("return document.body && document.body.dataset.ready")
                self.assertEqual(d.invoke("prepare_passkey_handoff", {"purpose": "sign-in"})[0], "ok")
                self.assertEqual(
                    d.invoke("open_passkey_handoff",
                             {"handoffId": "H" * 43, "expiresAt": "2099-01-01T00:00:00.000Z"}),
                    ("error", "Your browser could not be opened."))
            finally:
                d.quit()


class Automation(unittest.TestCase):
    def test_refused_without_the_argument(self):
        with Session() as s:
            d = Driver(s.env(), harness.BINARY, session=False)
            asked = {}

            def ask():
                try:
                    asked["session"] = d.new_session(harness.BINARY, args=(), timeout=60)
                except Exception as e:  # the driver ended below while it waited
                    asked["error"] = e
            asking = threading.Thread(target=ask)
            asking.start()
            try:
                # The driver has reached the app's inspector server, the page is shown and
                # the app's main loop has answered since: allowed, the session is taken by
                # then (its request goes out as the driver connects).
                (window,) = s.wait_visible(1, timeout=30)
                wait_for(lambda: connected_ports(d.proc.pid) & listening_ports(window["pid"]),
                         what="the driver's connection to the app")
                s.ping(window)
            finally:
                d.quit()
                asking.join()
            # The app never took the session.
            self.assertNotIn("session", asked)

    @unittest.skipUnless(os.geteuid() == 0, "a private network needs root")
    def test_driven_app_is_out_of_other_users_reach(self):
        # Its inspector server listens on loopback without authentication: only processes in
        # the tests' own network can reach it, not those of the machine's other users.
        with Session() as s:
            d = Driver(s.env(), harness.BINARY)
            try:
                started = descendants(d.proc.pid)  # the app and its web processes
                self.assertTrue(started)
                outside = os.readlink(f"/proc/{os.getppid()}/ns/net")
                for pid in (d.proc.pid, *started):
                    self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/net"), outside, pid)
            finally:
                d.quit()


if __name__ == "__main__":
    harness.main()
