"""Accessibility of the real shell: axe-core, the accessibility engine, finds no serious or
critical violation in any view or state of the embedded pages, light or dark; the keyboard
alone reaches every control, with a visible focus ring, and works the menu and the About
dialog; the pages follow the desktop's light or dark preference, live."""
import os
import sys
import unittest
import urllib.parse

import axe
import harness
from harness import Session, wait_for
from settings_portal import SettingsPortal
from test_menu import HOOKS, Keys
from webdriver import Driver

SHELL_PAGE = "zelko-asset://localhost/shell.html"
DARK, LIGHT = 1, 2  # the portal's color-scheme values
PAGE_IS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches === arguments[0]"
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
        cls.portal = SettingsPortal(s.bus_address, LIGHT).start()
        cls.addClassCleanup(cls.portal.stop)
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
        """The view in the light style, then in the dark one."""
        for scheme, name in ((LIGHT, "light"), (DARK, "dark")):
            self.portal.set_color_scheme(scheme)
            self.d.wait_script(PAGE_IS_DARK, 15.0, scheme == DARK)
            # Colours change with a short transition: measured once they have settled.
            self.d.wait_script("return document.getAnimations().length === 0")
            found = axe.run(self.d)
            self.results[f"{view} ({name})"] = found
            bad = axe.blocking(found)
            self.assertFalse(bad, f"{view} ({name}):\n{axe.describe(bad)}")
        self.portal.set_color_scheme(LIGHT)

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


# Records every focus the page gets: what got it and whether a focus ring shows on it.
FOCUS_RECORDER = """
window.__name = (el) => el.id || (el.tagName.toLowerCase() + ':' + el.textContent.trim());
if (!window.__focus) {
  window.__focus = [];
  document.addEventListener('focusin', (event) => {
    const el = event.target;
    const style = getComputedStyle(el);
    window.__focus.push([window.__name(el), el.matches(':focus-visible') &&
      style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1]);
  });
}
window.__focus.length = 0;
return true;
"""
# The page's controls a person can reach, in document order.
CONTROLS = """
return Array.from(document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'))
  .filter((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0)
  .map(window.__name);
"""


class Keyboard(unittest.TestCase):
    """One app, driven by keys typed on the display as a keyboard would."""

    @classmethod
    def setUpClass(cls):
        s = cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        d = cls.d = Driver(s.env(), harness.BINARY)
        cls.addClassCleanup(d.quit)
        (cls.product,) = s.wait_visible(1)
        cls.keys = Keys(s)
        d.wait_script("return document.body.dataset.ready && document.body.dataset.account === 'signed-out'")
        d.execute(HOOKS)
        d.execute(FOCUS_RECORDER)

    def press(self, *keys):
        self.keys.press(self.product, *keys)

    def tab(self, *keys):
        """Like press, quicker: the page handles each focus move at once."""
        self.keys.focus(self.product)
        self.keys.xdotool("key", "--delay", "30", *keys)
        self.s.ping(self.product)

    def focused(self):
        return self.d.execute("return window.__name(document.activeElement)")

    def sign_in(self):
        d = self.d
        if d.execute("return document.body.dataset.account") == "signed-in":
            return
        d.execute("document.getElementById('signin-email').value = 'ada@example.com';"
                  "document.getElementById('signin-password').value = 'zelko-dev';"
                  "document.getElementById('signin-submit').click();")
        d.wait_script("return document.body.dataset.account === 'signed-in'")

    def tab_round(self, view):
        """Tab from the top of the page through every control, then Shift+Tab back."""
        d = self.d
        d.execute(FOCUS_RECORDER)
        controls = d.execute(CONTROLS)
        self.assertGreater(len(controls), 3, view)
        d.execute("document.activeElement.blur(); window.getSelection().removeAllRanges();")
        self.tab(*["Tab"] * len(controls))
        forward = d.execute("return window.__focus.splice(0)")
        self.assertEqual([name for name, _ in forward], controls, view)
        self.tab(*["shift+Tab"] * (len(controls) - 1))
        back = d.execute("return window.__focus.splice(0)")
        self.assertEqual([name for name, _ in back], controls[-2::-1], view)
        self.assertEqual([name for name, ring in forward + back if not ring], [],
                         f"{view}: focused without a visible ring")

    def test_tab_and_shift_tab_reach_every_control_in_order_with_a_focus_ring(self):
        d = self.d
        with self.subTest("signed out"):
            self.tab_round("signed out")
        self.sign_in()
        with self.subTest("settings"):
            d.execute("document.querySelector('.nav-item[data-view=settings]').click()")
            d.wait_script("return !document.getElementById('prefs').hidden")
            self.tab_round("settings")
        with self.subTest("find bar and incident report"):
            d.execute("document.querySelector('.nav-item[data-view=inbox]').click()")
            self.press("ctrl+f")
            self.press("ctrl+shift+n")
            d.wait_script("return !document.getElementById('report-incident').hidden &&"
                          " !document.getElementById('find-bar').hidden")
            self.tab_round("find bar and incident report")
            d.execute("document.getElementById('find-bar').hidden = true;"
                      "document.getElementById('report-incident').hidden = true;")

    def test_escape_closes_the_find_bar_and_the_incident_report(self):
        d = self.d
        for key, panel, field in (("ctrl+f", "find-bar", "find-input"),
                                  ("ctrl+shift+n", "report-incident", "report-text")):
            with self.subTest(panel):
                d.execute("document.querySelector('.nav-item[data-view=rooms]').focus()")
                self.press(key)
                d.wait_script("return !document.getElementById(arguments[0]).hidden", 15.0, panel)
                self.assertEqual(self.focused(), field)
                self.press("Escape")
                self.assertTrue(d.execute("return document.getElementById(arguments[0]).hidden", panel))
                # The keyboard goes back where it was.
                self.assertEqual(self.focused(), "button:Rooms")

    def test_f10_opens_the_menu_and_the_arrows_and_enter_choose_an_item(self):
        before = len(self.d.execute("return window.__menu"))
        # Zelko menu: About, Check for Updates…, Settings…
        self.press("F10", "Right", "Down", "Down", "Return")
        heard = wait_for(lambda: self.d.execute("return window.__menu")[before:],
                         what="the settings request")
        self.assertEqual(heard, [["native-settings-requested"]])

    def test_the_about_dialog_opens_from_the_keyboard_and_closes_with_escape(self):
        self.press("F10", "Right", "Return")
        (about,) = wait_for(lambda: [w for w in self.s.visible_windows()
                                     if w["id"] != self.product["id"]], what="the About dialog")
        # Its window is gone once the key is handled: no ping to wait for.
        self.keys.focus(about)
        self.keys.xdotool("key", "Escape")
        wait_for(lambda: about["id"] not in [w["id"] for w in self.s.visible_windows()],
                 what="the About dialog closed")


class ColorScheme(unittest.TestCase):
    """The desktop's light or dark preference reaches the pages, and follows its changes."""

    def is_dark(self, d, dark):
        d.wait_script(PAGE_IS_DARK, 15.0, dark)

    def test_the_portal_preference_is_read_at_start_and_followed_live(self):
        with Session(dev_api=True) as s:
            portal = SettingsPortal(s.bus_address, DARK).start()
            d = None
            try:
                d = Driver(s.env(), harness.BINARY)
                d.wait_script("return document.body.dataset.ready")
                self.is_dark(d, True)
                self.assertIn(portal.reads[0], ("ReadOne", "Read"))
                for scheme, dark in ((LIGHT, False), (DARK, True), (0, False)):
                    portal.set_color_scheme(scheme)
                    self.is_dark(d, dark)
            finally:
                if d:
                    d.quit()
                portal.stop()

    def test_without_a_preference_gtk_own_holds(self):
        with Session(dev_api=True) as s:
            # The user's own GTK setting asks for the dark style; no portal runs at start.
            gtk = os.path.join(s.xdg["XDG_CONFIG_HOME"], "gtk-3.0")
            os.makedirs(gtk)
            with open(os.path.join(gtk, "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-application-prefer-dark-theme=true\n")
            d = Driver(s.env(), harness.BINARY)
            portal = None
            try:
                d.wait_script("return document.body.dataset.ready")
                self.is_dark(d, True)
                # A portal that comes later is heard too; "no preference" gives GTK's back.
                portal = SettingsPortal(s.bus_address, 0).start()
                for scheme, dark in ((LIGHT, False), (0, True)):
                    portal.set_color_scheme(scheme)
                    self.is_dark(d, dark)
            finally:
                d.quit()
                if portal:
                    portal.stop()


if __name__ == "__main__":
    harness.main()
