"""The menu's shortcuts end to end: keys sent with xdotool to the real product window under
Xvfb (with wtype under sway) reach the page as intents and settings requests (also while a text field has the
focus), step and reset the zoom, reload the page, work in a product window made anew, and
Ctrl+Q ends the app with its window state saved."""
import json
import os
import subprocess
import unittest

import harness
from harness import Session, wait_for
from webdriver import Driver, WebDriverError

FILE = "desktop-preferences.json"
HOOKS = """
if (!window.__menu) {
  const heard = window.__menu = [];
  window.zelko.listen('native-intent', (payload) => heard.push(['native-intent', payload.kind]));
  window.zelko.listen('native-settings-requested', () => heard.push(['native-settings-requested']));
}
return true;
"""


class Keys:
    """Keys typed on the display, as the user's keyboard would (XTEST; on Wayland a virtual
    keyboard), into the window that has the input focus."""

    def __init__(self, session):
        self.s = session

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.s.env(), check=True, timeout=30,
                       capture_output=True)

    def focus(self, info):
        if harness.WAYLAND:
            return self.s.sway.focus(info["id"])
        # No window manager: the focus is set directly (XSetInputFocus).
        self.xdotool("windowfocus", "--sync", str(info["id"]))

    def send(self, *keys):
        if harness.WAYLAND:
            return self.s.sway.keys(*keys)
        self.xdotool("key", "--delay", "120", *keys)

    def press(self, info, *keys):
        """Sends the keys, then waits until the app has handled every event sent before (on
        Wayland, where the ping does not follow the keys, until it has answered twice)."""
        self.focus(info)
        self.send(*keys)
        self.s.ping(info)
        if harness.WAYLAND:
            self.s.ping(info)


class Shortcuts(unittest.TestCase):
    """One app, started by WebDriver so the page can be read; each test leaves the zoom at 100."""

    @classmethod
    def setUpClass(cls):
        s = cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        d = cls.d = Driver(s.env(), harness.BINARY)
        cls.addClassCleanup(d.quit)
        cls.keys = Keys(s)
        (cls.product,) = s.wait_visible(1)
        cls.ready()

    @classmethod
    def ready(cls):
        cls.d.wait_script("return document.body && document.body.dataset.ready")
        cls.d.execute(HOOKS)

    def heard(self):
        return self.d.execute("return window.__menu")

    def zoom(self):
        try:
            return json.loads(self.s.read_config(FILE))["zoomPercent"]
        except FileNotFoundError:
            return 100

    def press(self, *keys):
        self.keys.press(self.product, *keys)

    def text_field(self):
        """A text field of the page's own, with the keyboard focus."""
        self.d.execute("let f = document.getElementById('menu-test-field');"
                       "if (!f) { f = document.createElement('input'); f.id = 'menu-test-field';"
                       "  document.body.prepend(f); }"
                       "f.value = ''; f.focus(); return true;")
        # The page really has the keyboard: a plain key lands in the field.
        self.press("a")
        wait_for(lambda: self.field_value() == "a", what="the key typed into the field")
        self.assertEqual(self.d.execute("return document.activeElement.id"), "menu-test-field")

    def field_value(self):
        return self.d.execute("return document.getElementById('menu-test-field').value")

    def test_intents_and_the_settings_request_reach_the_page_also_from_a_text_field(self):
        for in_field in (False, True):
            with self.subTest(in_field=in_field):
                if in_field:
                    self.text_field()
                before = len(self.heard())
                for key, wanted in (("ctrl+comma", ["native-settings-requested"]),
                                    ("ctrl+shift+n", ["native-intent", "reportIncident"]),
                                    ("ctrl+bracketleft", ["native-intent", "back"]),
                                    ("ctrl+f", ["native-intent", "find"])):
                    if in_field:
                        self.d.execute("document.getElementById('menu-test-field').focus()")
                    self.press(key)
                    got = wait_for(lambda: self.heard()[before:], what=key)
                    self.assertEqual(got, [wanted], key)
                    before += 1
                if in_field:
                    # Taken by the shortcuts, not typed into the field.
                    self.assertEqual(self.field_value(), "a")

    def test_zoom_steps_by_ten_between_80_and_150_and_actual_size_gives_100(self):
        self.assertEqual(self.zoom(), 100)
        for wanted in (110, 120, 130, 140, 150, 150):
            self.press("ctrl+equal")
            self.assertEqual(self.zoom(), wanted)
        self.press("ctrl+0")
        self.assertEqual(self.zoom(), 100)
        for wanted in (90, 80, 80):
            self.press("ctrl+minus")
            self.assertEqual(self.zoom(), wanted)
        self.press("ctrl+0")
        self.assertEqual(self.zoom(), 100)

    def test_ctrl_r_reloads_the_page(self):
        self.d.execute("window.__marker = 'before'; return true;")

        def reloaded():
            try:
                return self.d.execute("return document.body && document.body.dataset.ready &&"
                                      " window.__marker === undefined")
            except WebDriverError:  # the page may be between documents
                return False
        self.press("ctrl+r")
        wait_for(reloaded, what="the page reloaded")
        self.ready()


class Quit(unittest.TestCase):
    def test_ctrl_q_ends_the_app_with_status_0_and_saves_the_window_state(self):
        with Session(dev_api=True) as s:
            app = s.start_app()
            (product,) = s.wait_visible(1, app=app)
            state = os.path.join(s.config_dir(), ".window-state.json")
            self.assertFalse(os.path.exists(state))
            Keys(s).focus(product)
            Keys(s).send("ctrl+q")
            self.assertEqual(app.wait_exit(), 0)
            saved = json.loads(s.read_config(".window-state.json"))
            self.assertIn("product", saved)
            self.assertTrue(saved["product"]["visible"])

    def test_a_product_window_made_anew_has_the_shortcuts(self):
        with Session(dev_api=True) as s:
            s.write_config(FILE, json.dumps({"closeToTray": False}))
            app = s.start_app()
            (product,) = s.wait_visible(1, app=app)
            s.close_window(product)
            wait_for(lambda: product["id"] not in [w["id"] for w in s.windows()],
                     what="the product window destroyed")
            self.assertEqual(s.second_launch()[0], 0)
            (again,) = s.wait_visible(1, app=app)
            Keys(s).focus(again)
            Keys(s).send("ctrl+q")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
