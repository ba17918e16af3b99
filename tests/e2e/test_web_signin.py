"""The product page's own sign-in flow against the local API stand-in, driven through
WebDriver: sign in, the unread count in the sidebar and on the launcher, the notifications
view, sign out."""
import unittest
import urllib.parse

import harness
from buspeer import BusPeer
from harness import Session
from webdriver import Driver

PAGE = "zelko-asset://localhost/index.html"
ACCOUNT = "return document.body && document.body.dataset.account === arguments[0]"
# The notifications view's items as "id seen title", in order.
LISTED = ("return JSON.stringify(Array.from(document.querySelectorAll('#notifications-list li'),"
          " (li) => [li.dataset.id, li.dataset.seen,"
          " li.querySelector('.notification-title').textContent].join(' '))) === arguments[0]")


def account_is(driver, state):
    driver.wait_script(ACCOUNT, 15.0, state)


def text(driver, selector):
    """The element's text if it is shown, else None."""
    return driver.execute("const e = document.querySelector(arguments[0]);"
                          "return e && e.getClientRects().length ? e.textContent : null;", selector)


def counts(updates):
    return [(u.args[1].get("count"), u.args[1].get("count-visible")) for u in updates]


def changes(values):
    """Values without repeats in a row: the watcher may clear a badge the page just cleared."""
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


def add_item(session, title):
    form = urllib.parse.urlencode({"id": title.lower(), "event": "mention",
                                   "title": title}).encode()
    session.api("POST", "/_test/notifications", form)


class WebSignIn(unittest.TestCase):
    def test_sign_in_unread_count_and_sign_out(self):
        with Session(dev_api=True) as s, BusPeer(s.bus_address) as bus:
            badge = bus.record("com.canonical.Unity.LauncherEntry", "Update")
            d = None
            try:
                d = Driver(s.env(), harness.BINARY)
                account_is(d, "signed-out")
                self.assertIsNone(text(d, "#signed-in-as"))
                self.assertIsNotNone(text(d, "#signin-form"))

                # A wrong password is refused inline and the form stays usable.
                d.execute("document.getElementById('signin-email').value = 'ada@example.com';"
                          "document.getElementById('signin-password').value = 'nope';"
                          "document.getElementById('signin-submit').click();")
                d.wait_script("const e = document.getElementById('signin-error');"
                              "return !e.hidden && !document.getElementById('signin-submit').disabled")
                self.assertIn("don’t match", text(d, "#signin-error"))
                self.assertEqual(d.execute("return document.body.dataset.account"), "signed-out")

                d.execute("document.getElementById('signin-password').value = 'zelko-dev';"
                          "document.getElementById('signin-submit').click();")
                account_is(d, "signed-in")
                self.assertIn("ada@example.com", text(d, "#signed-in-as"))
                self.assertIsNone(text(d, "#signin-error"))
                self.assertIsNone(text(d, "#unread-count"), "nothing unread yet")

                # Signed in on load: the session outlives the page, and the feed is read.
                add_item(s, "First")
                d.navigate(PAGE)
                account_is(d, "signed-in")
                d.wait_script("return document.getElementById('unread-count').textContent === '1'")
                self.assertIn("ada@example.com", text(d, "#signed-in-as"))

                # The path the shell's refresh events take.
                add_item(s, "Second")
                d.execute("window.ZelkoAccount.refresh();")
                d.wait_script("return document.getElementById('unread-count').textContent === '2'")

                # The notifications view lists the feed and marks what was seen.
                d.execute("document.querySelector('.nav-item[data-view=notifications]').click();")
                d.wait_script(LISTED, 15.0, '["first false First","second false Second"]')
                self.assertIsNotNone(text(d, "#notifications-list"))
                s.api("POST", "/_test/notifications/first/seen")
                d.execute("window.ZelkoAccount.refresh();")
                d.wait_script(LISTED, 15.0, '["first true First","second false Second"]')
                self.assertEqual(text(d, "#unread-count"), "1")

                d.execute("document.getElementById('signout').click();")
                account_is(d, "signed-out")
                self.assertIsNone(text(d, "#signed-in-as"))
                self.assertIsNone(text(d, "#unread-count"))
                self.assertIsNotNone(text(d, "#signin-form"))
                d.wait_script(LISTED, 15.0, "[]")
                # A count set after sign-out is the sentinel: the page's updates came before it.
                self.assertEqual(d.invoke("set_unread_badge", {"rooms": 9}), ("ok", None))
                updates = badge.wait(lambda got: (9, True) in counts(got),
                                     what="the sentinel badge update")
            finally:
                if d:
                    d.quit()
            self.assertEqual(changes(counts(updates))[-5:],
                             [(1, True), (2, True), (1, True), (0, False), (9, True)],
                             counts(updates))


if __name__ == "__main__":
    harness.main()
