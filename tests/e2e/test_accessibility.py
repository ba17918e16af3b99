"""Accessibility of the real shell: axe-core, the accessibility engine, finds no serious or
critical violation in any view or state of the embedded pages."""
import os
import sys
import unittest
import urllib.parse

import axe
import harness
from harness import Session, wait_for
from test_menu import Keys
from webdriver import Driver

SHELL_PAGE = "zelko-asset://localhost/shell.html"
# Counts by impact per view, written to this file when set (for the record of a change).
REPORT = os.environ.get("ZELKO_AXE_REPORT")


def shown(driver, selector):
    return driver.execute("const e = document.querySelector(arguments[0]);"
                          "return !!e && e.getClientRects().length > 0;", selector)


class AxeViews(unittest.TestCase):
    """One app, signed out at first: each view and state is reached as a person would reach it
    and checked in turn."""

    @classmethod
    def setUpClass(cls):
        s = cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        s.install_browser()
        d = cls.d = Driver(s.env(), harness.BINARY)
        cls.addClassCleanup(d.quit)
        (cls.product,) = s.wait_visible(1)
        cls.keys = Keys(s)
        d.wait_script("return document.body.dataset.ready && document.body.dataset.account === 'signed-out'")
        cls.results = {}

    @classmethod
    def tearDownClass(cls):
        if REPORT:
            with open(REPORT, "a") as f:
                for view, found in cls.results.items():
                    print(view, axe.counts(found), sorted({(v["impact"], v["id"]) for v in found}), file=f)

    def check(self, view):
        found = axe.run(self.d)
        self.results[view] = found
        bad = axe.blocking(found)
        self.assertFalse(bad, f"{view}:\n{axe.describe(bad)}")

    def click(self, selector):
        self.d.execute("document.querySelector(arguments[0]).click()", selector)

    def test_every_view_and_state(self):
        d = self.d
        with self.subTest("signed out"):
            self.check("signed out")
        with self.subTest("passkey waiting"):
            self.click("#passkey-signin")
            d.wait_script("return document.body.dataset.passkey === 'waiting'")
            self.check("passkey waiting")
            self.click("#passkey-cancel")
            d.wait_script("return document.getElementById('passkey-panel').hidden")

        d.execute("document.getElementById('signin-email').value = 'ada@example.com';"
                  "document.getElementById('signin-password').value = 'zelko-dev';"
                  "document.getElementById('signin-submit').click();")
        d.wait_script("return document.body.dataset.account === 'signed-in'")
        form = urllib.parse.urlencode({"id": "first", "event": "mention",
                                       "title": "First"}).encode()
        self.s.api("POST", "/_test/notifications", form)
        for view in ("inbox", "rooms", "messages", "notifications", "settings"):
            with self.subTest(view):
                self.click(f".nav-item[data-view={view}]")
                d.wait_script("return document.body.dataset.view === arguments[0]", 15.0, view)
                if view == "notifications":
                    d.wait_script("return document.querySelectorAll('#notifications-list li').length > 0")
                if view == "settings":
                    d.wait_script("return !document.getElementById('prefs').hidden")
                self.check(view)
        with self.subTest("update progress"):
            # What the page shows while an install downloads; a real one needs a release.
            d.execute("const bar = document.getElementById('update-progress');"
                      "bar.hidden = false; bar.max = 100; bar.value = 40;"
                      "bar.textContent = '4 MB of 10 MB'; bar.setAttribute('aria-valuetext', '4 MB of 10 MB');"
                      "document.getElementById('updates').setAttribute('aria-busy', 'true');"
                      "document.getElementById('update-status').textContent = 'Downloading the update… 4 MB of 10 MB';")
            self.check("update progress")
        self.click(".nav-item[data-view=inbox]")
        with self.subTest("find bar"):
            self.keys.press(self.product, "ctrl+f")
            d.wait_script("return !document.getElementById('find-bar').hidden")
            self.check("find bar")
        with self.subTest("incident report"):
            self.keys.press(self.product, "ctrl+shift+n")
            d.wait_script("return !document.getElementById('report-incident').hidden")
            self.check("incident report")
        with self.subTest("unreachable"):
            for _ in range(2):
                d.invoke("api_request", {"request": {"path": "/api/zelko/_test/drop",
                                                     "method": "GET", "headers": {}}})
            d.wait_script("return document.body.dataset.reachable === 'false'")
            self.check("unreachable")
        with self.subTest("fallback shell"):
            product = d._request("GET", d._s("/window"))
            (shell,) = [h for h in d._request("GET", d._s("/window/handles")) if h != product]
            d._request("POST", d._s("/window"), {"handle": shell})
            try:
                d.navigate(SHELL_PAGE)
                d.wait_script("return document.body.dataset.ready")
                self.check("fallback shell")
            finally:
                d._request("POST", d._s("/window"), {"handle": product})


if __name__ == "__main__":
    harness.main()
