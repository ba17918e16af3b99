"""Desktop notifications end to end: the watcher polls the API stand-in's feed, new items
reach a stand-in notification server on the private bus, and the server's clicks bring the
product window forward with the item's path for the page. Driven through WebDriver."""
import json
import os
import unittest
import urllib.parse

import harness
from buspeer import BusPeer
from harness import Session, wait_for
from notify_server import INTERFACE, PATH, NotifyServer
from webdriver import Driver
from gi.repository import GLib  # noqa: E402 (after buspeer picks the version)
from Xlib import X, display as xdisplay

HOOKS = """
if (!window.__heard) {
  const heard = window.__heard = [];
  for (const name of ['native-intent', 'native-notifications-refreshed'])
    window.zelko.listen(name, (payload) => heard.push([name, payload]));
}
return true;
"""
SIGN_IN = {"path": "/api/zelko/session", "method": "POST",
           "headers": {"content-type": "application/json"},
           "body": json.dumps({"email": "ada@example.com", "password": "zelko-dev"})}
SIGN_OUT = {"path": "/api/zelko/session", "method": "DELETE", "headers": {}}
WARNING = "the desktop did not accept a desktop notification"
TEST_TITLE = "Zelko notification test"
TEST_BODY = ("Select this notification to return to Messages. "
             "No workspace information is included.")
# Feed text that would format itself and hide a link's target where a server renders markup.
MARKUP = '<b>Pay</b> at <a href="https://evil.example/">https://bank.example/</a> & more'
MARKUP_ESCAPED = ('&lt;b&gt;Pay&lt;/b&gt; at &lt;a href="https://evil.example/"&gt;'
                  'https://bank.example/&lt;/a&gt; &amp; more')
HINTS = {"desktop-entry": ("s", harness.BUNDLE_ID),
         "sound-name": ("s", "message-new-instant"),
         "urgency": ("y", 1)}


class NotificationCase(unittest.TestCase):
    """One app, signed in from its start, with an item already in the feed; the first poll
    has recorded the feed when the tests begin."""
    server_from_start = True

    @classmethod
    def setUpClass(cls):
        # On Wayland the client's side of the protocol shows the activation token used.
        env = {"WAYLAND_DEBUG": "client"} if harness.WAYLAND else None
        s = cls.s = Session(env=env, dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        cls.bus = BusPeer(s.bus_address)
        cls.addClassCleanup(cls.bus.close)
        cls.server = NotifyServer(s.bus_address)
        cls.addClassCleanup(lambda: cls.server.stop())
        if cls.server_from_start:
            cls.server.start()
        cls.add_item("before", "mention", "Already there")
        s.sign_in_before_start()
        # The app's output is the driver's.
        cls.driver_log = os.path.join(s.root, "driver.log")
        cls.d = Driver(s.env(), harness.BINARY, log=cls.driver_log)
        cls.addClassCleanup(cls.d.quit)
        cls.d.wait_script("return document.body && document.body.dataset.ready")
        cls.d.execute(HOOKS)
        cls.wait_choices_read()

    # -- the API stand-in ----------------------------------------------------------------
    @classmethod
    def add_item(cls, item_id, event, title, body=None, href=None):
        form = {"id": item_id, "event": event, "title": title}
        form.update({k: v for k, v in (("body", body), ("href", href)) if v is not None})
        cls.s.api("POST", "/_test/notifications", urllib.parse.urlencode(form).encode())

    @classmethod
    def wait_choices_read(cls):
        """Waits for the watcher's read of the choices (the page never reads them): the poll
        has read the feed before it."""
        wait_for(lambda: "GET /notifications" in cls.s.api("GET", "/_test/requests")["requests"],
                 what="the watcher's poll")

    def poll(self):
        """A poll now, and waits until it has read the feed and the choices."""
        self.s.api("DELETE", "/_test/requests")
        self.assertEqual(self.d.invoke("check_notifications_now"), ("ok", None))
        self.wait_choices_read()

    def raise_items(self, count):
        """Polls now; returns the `count` Notify calls that follow."""
        before = len(self.server.calls())
        self.assertEqual(self.d.invoke("check_notifications_now"), ("ok", None))
        return self.server.wait_calls(before + count)[before:]

    # -- the page ------------------------------------------------------------------------
    def heard(self, name):
        return [p for n, p in self.d.execute("return window.__heard") if n == name]

    def wait_intents(self, count):
        return wait_for(lambda: (lambda got: got if len(got) >= count else None)(
            self.heard("native-intent")), what=f"{count} native intent(s)")

    def click(self, note, token=None, since=None):
        """The server's click on the notification; returns the intents the page got since
        `since` (a count of intents; by default, those before the click) once one came."""
        before = len(self.heard("native-intent")) if since is None else since
        self.server.click(note.id, token)
        return self.wait_intents(before + 1)[before:]

    def forged_click(self, note_id):
        """ActionInvoked for an id of ours, sent by someone who is not the server."""
        self.bus.connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                                        GLib.Variant("(us)", (note_id, "default")))
        self.bus.round_trip()  # the bus has passed it on before anything sent after this

    def assert_opened(self, intents, path):
        self.assertEqual([{k: v for k, v in i.items() if k != "deliveryId"} for i in intents],
                         [{"kind": "open", "path": path}])


class StartupMessages:
    """The startup-notification messages windows send to the display's root window, as a
    desktop would read them."""

    def __init__(self, display_name):
        self.x = xdisplay.Display(display_name)
        self.x.screen().root.change_attributes(event_mask=X.PropertyChangeMask)
        self.x.sync()
        self.begin = self.x.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.x.intern_atom("_NET_STARTUP_INFO")
        self.chunks = b""

    def messages(self):
        """The whole messages that arrived up to a round trip to the display."""
        self.x.sync()
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type == X.ClientMessage and event.client_type in (self.begin, self.more):
                self.chunks += bytes(event.data[1])
        return [m.decode() for m in self.chunks.split(b"\0")[:-1] if m]

    def close(self):
        self.x.close()


class SignedIn(NotificationCase):
    def test_a_new_item_is_raised_once_and_its_click_opens_its_path_in_the_window(self):
        s = self.s
        # Feed order: one kind that is not pushed comes first, so it would be the first call.
        self.add_item("digest-1", "digest", "Weekly digest")
        self.add_item("m-1", "mention", "Ada mentioned you", body="Lunch at one?",
                      href="https://elsewhere.example/rooms/5?x=1#top")
        self.add_item("c-1", "comment", "New comment")
        mention, comment = self.raise_items(2)
        self.assertEqual(
            (mention.app_name, mention.replaces_id, mention.app_icon, mention.summary,
             mention.body, mention.actions, mention.hints, mention.expire_timeout),
            ("Zelko", 0, harness.BUNDLE_ID, "Ada mentioned you", "Lunch at one?",
             ["default", "Open"], HINTS, -1))
        self.assertEqual((comment.summary, comment.body), ("New comment", ""))

        (product,) = [w for w in s.visible_windows() if w["title"] == "Zelko"]
        s.close_window(product)
        s.wait_visible(0)
        if not harness.WAYLAND:
            startup = StartupMessages(s.display_name)
            self.addCleanup(startup.close)
        (opened,) = self.click(mention, token="token-for-m-1")
        (again,) = s.wait_visible(1)
        # The same window (on Wayland a window shown again is a new toplevel).
        if harness.WAYLAND:
            self.assertNotEqual(again["id"], product["id"])
        else:
            self.assertEqual(again["id"], product["id"])
        self.assert_opened([opened], "/rooms/5?x=1")
        s.ping(again)
        if harness.WAYLAND:
            with open(self.driver_log, encoding="utf-8", errors="replace") as f:
                self.assertRegex(f.read(), r'xdg_activation_v1@\d+\.activate\("token-for-m-1"')
        else:
            # The window came forward under the server's token (it ends that startup).
            self.assertIn('remove: ID="token-for-m-1"', startup.messages())
        # Without "href" the notifications view opens; the intents are numbered in turn.
        (second,) = self.click(comment)
        self.assert_opened([second], "/notifications")
        self.assertEqual(second["deliveryId"], opened["deliveryId"] + 1)
        # The intents came after it: the one refresh of that poll has reached the page.
        self.assertEqual(self.heard("native-notifications-refreshed"), [None])
        self.assertEqual(len(self.server.calls()), 2, "the start-up item was never raised")
        for line in s.log_lines():
            self.assertNotIn("Lunch", line)
            self.assertNotIn("rooms/5", line)

    def test_test_notification_opens_messages_and_only_the_servers_clicks_on_ours_count(self):
        self.add_item("m-2", "mention", "Sentinel", href="/rooms/sentinel")
        (sentinel,) = self.raise_items(1)
        before = len(self.server.calls())
        self.assertEqual(self.d.invoke("test_desktop_notification"), ("ok", None))
        (test,) = self.server.wait_calls(before + 1)[before:]
        self.assertEqual((test.summary, test.body, test.hints), (TEST_TITLE, TEST_BODY, HINTS))

        mark = len(self.heard("native-intent"))
        self.forged_click(test.id)
        self.server.click(test.id + 1000)  # never posted
        # Everything arrives in order: had either counted, its intent would come first.
        self.assert_opened(self.click(sentinel, since=mark), "/rooms/sentinel")
        self.assert_opened(self.click(test), "/messages")


class SignOutAndIn(NotificationCase):
    def test_a_click_of_the_session_before_and_the_test_notification_signed_out_do_nothing(self):
        before = len(self.server.calls())
        self.d.invoke("test_desktop_notification")
        (earlier,) = self.server.wait_calls(before + 1)[before:]

        self.assertEqual(self.d.invoke("api_request", {"request": SIGN_OUT})[1]["status"], 204)
        # Whatever signing out cleared, a count is shown again; the next poll clears it.
        badge = self.bus.record("com.canonical.Unity.LauncherEntry", "Update")
        self.assertEqual(self.d.invoke("set_unread_badge", {"rooms": 3}), ("ok", None))
        badge.wait(lambda got: len(got) == 1, what="the badge shown")
        self.d.invoke("check_notifications_now")
        updates = badge.wait(lambda got: len(got) == 2, what="the badge cleared")
        self.assertEqual([(u.args[1]["count"], u.args[1]["count-visible"]) for u in updates],
                         [(3, True), (0, False)])
        signed_out = len(self.server.calls())
        self.assertEqual(self.d.invoke("test_desktop_notification"), ("ok", None))

        self.assertEqual(self.d.invoke("api_request", {"request": SIGN_IN})[1]["status"], 200)
        self.poll()  # the first poll of the new session records the feed
        mark = len(self.heard("native-intent"))
        self.server.click(earlier.id)
        self.add_item("m-3", "mention", "After signing in again", href="/rooms/again")
        (after,) = self.raise_items(1)
        # Nothing was posted while signed out: it would have reached the server first.
        self.assertEqual([c.summary for c in self.server.calls()[signed_out:]],
                         ["After signing in again"])
        self.assert_opened(self.click(after, since=mark), "/rooms/again")


class ServerLater(NotificationCase):
    server_from_start = False

    def test_refused_while_no_server_raised_once_it_appears_and_a_new_server_forgets_ids(self):
        s = self.s
        self.add_item("m-4", "mention", "While nobody listens", body=MARKUP, href="/rooms/late")
        self.d.invoke("check_notifications_now")
        line = wait_for(lambda: next((l for l in s.log_lines() if WARNING in l), None),
                        what="the warning")
        self.assertRegex(line, r"\[zelko_desktop_lib::desktop_notifications\]\[WARN\] "
                               + WARNING + "$")

        self.server.start()
        (late,) = self.raise_items(1)
        # A server without markup gets the text as it is.
        self.assertEqual((late.summary, late.body, late.hints),
                         ("While nobody listens", MARKUP, HINTS))

        # A new server instance numbers from the same start: the earlier id is not ours. It
        # renders markup, which the app asks it anew: the body reaches it escaped, so it shows
        # the text as given; and it is asked once.
        self.server.stop()
        type(self).server = NotifyServer(s.bus_address, first_id=late.id,
                                         capabilities=["actions", "body", "body-markup"]).start()
        mark = len(self.heard("native-intent"))
        self.server.click(late.id)
        self.add_item("m-5", "mention", "Second <b>server</b>", body=MARKUP,
                      href="/rooms/second")
        (second,) = self.raise_items(1)
        self.assertEqual((second.summary, second.body, second.id),
                         ("Second <b>server</b>", MARKUP_ESCAPED, late.id))
        self.add_item("m-6", "mention", "Third", body="Fish & chips")
        (third,) = self.raise_items(1)
        self.assertEqual(third.body, "Fish &amp; chips")
        self.assertEqual(self.server.capability_asks, 1)
        self.assert_opened(self.click(second, since=mark), "/rooms/second")
        for line in s.log_lines():
            self.assertNotIn("nobody listens", line)


if __name__ == "__main__":
    harness.main()
