"""Native preferences end to end, driven through WebDriver against the API stand-in: the record
through the bridge, its file, the event in every page and the page's zoom; launch at login
through the XDG autostart entry and its quiet launch; a save that fails; a restart at the
stored zoom and closing without the tray; the settings view driving the command."""
import contextlib
import errno
import json
import os
import signal
import subprocess
import unittest

import harness
from harness import Session, wait_for
from webdriver import Driver

FILE = "desktop-preferences.json"
# A navigation item's transition as the page's style computes it, and the custom property it reads.
TRANSITION = ("const b = document.querySelector('.nav-item');"
              "return getComputedStyle(b).transitionProperty;")
SPEED = ("return getComputedStyle(document.documentElement)"
         ".getPropertyValue('--speed').trim();")
DEFAULTS = {"zoomPercent": 100, "closeToTray": True, "reduceMotion": False,
            "launchAtLogin": False, "automaticUpdates": True}
HOOKS = """
if (!window.__prefs) {
  const heard = window.__prefs = [];
  window.zelko.listen('native-preferences-changed', (payload) => heard.push(payload));
}
return true;
"""
# Without the capabilities that pass over file permissions, so a read-only folder stops the
# app even when the tests run as root.
UNPRIVILEGED = """#!/bin/sh
exec setpriv --bounding-set=-dac_override,-dac_read_search -- "{binary}" "$@"
"""
QUIET = "desktop started quietly from launch-at-login"


def record(**changes):
    return dict(DEFAULTS, **changes)


def ended(pid):
    """Whether the process is gone (or only waits to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):  # reaped before or during the read
        return True


def kill(pid, sig):
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, sig)


def apps_of(session):
    """Pids of the app's processes running as this session's user, however they started."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() != "zelko-desktop":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if b"HOME=" + session.home.encode() in f.read().split(b"\0") and not ended(entry):
                    found.append(int(entry))
        except (OSError, ValueError):
            continue
    return found


class PreferencesCase(unittest.TestCase):
    @classmethod
    def open_session(cls):
        s = cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        # Session.__exit__ ends only the apps it started itself.
        cls.addClassCleanup(lambda: [kill(pid, signal.SIGKILL) for pid in apps_of(s)])
        cls.binary = harness.BINARY
        if os.geteuid() == 0:
            cls.binary = os.path.join(s.root, "zelko-desktop-unprivileged")
            with open(cls.binary, "w") as f:
                f.write(UNPRIVILEGED.format(binary=os.path.abspath(harness.BINARY)))
            os.chmod(cls.binary, 0o755)

    @classmethod
    def start_page(cls):
        d = Driver(cls.s.env(), cls.binary)
        cls.addClassCleanup(d.quit)  # a second quit does nothing
        d.wait_script("return document.body && document.body.dataset.ready")
        d.execute(HOOKS)
        return d

    @classmethod
    def quit_page(cls, d):
        """Ends the app the driver started and waits until no instance of it runs."""
        pids = apps_of(cls.s)
        d.quit()
        # Without closing to the tray the app outlives the driver: its hidden shell window
        # remains. It ends as at a logout.
        for pid in pids:
            kill(pid, signal.SIGTERM)
        wait_for(lambda: all(ended(pid) for pid in pids), what="the app to end")

    def set(self, preferences):
        return self.d.invoke("set_native_preferences", {"preferences": preferences})

    def heard(self):
        return self.d.execute("return window.__prefs")

    def file(self):
        return self.s.read_config(FILE)

    def zoom_factor(self):
        """The page's scale: the window's width in device pixels over the page's in CSS pixels."""
        width = self.d._request("GET", self.d._s("/window/rect"))["width"]
        return width / self.d.execute("return window.innerWidth")

    def wait_zoom(self, factor):
        try:
            wait_for(lambda: abs(self.zoom_factor() - factor) < 0.005, what=f"zoom {factor}")
        except AssertionError:
            self.fail(f"the page renders at {self.zoom_factor():.3f}, not {factor}")

    def readonly(self, path):
        """Makes a folder read-only for the rest of the test."""
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o500)
        self.addCleanup(os.chmod, path, 0o700)


class Preferences(PreferencesCase):
    """One app; each test sends whole records, so none depends on another's."""

    @classmethod
    def setUpClass(cls):
        cls.open_session()
        cls.d = cls.start_page()
        # The hidden shell window's page, loaded here, hears events too.
        d = cls.d
        cls.product = d._request("GET", d._s("/window"))
        (cls.shell,) = [h for h in d._request("GET", d._s("/window/handles")) if h != cls.product]
        with cls.in_window(cls.shell):
            d.navigate("zelko-asset://localhost/shell.html")
            d.wait_script("return document.body && document.body.dataset.ready")
            d.execute(HOOKS)

    @classmethod
    def in_window(cls, handle):
        d = cls.d

        class Switched:
            def __enter__(self):
                d._request("POST", d._s("/window"), {"handle": handle})

            def __exit__(self, *exc):
                d._request("POST", d._s("/window"), {"handle": cls.product})
        return Switched()

    def shell_heard(self):
        with self.in_window(self.shell):
            return self.heard()

    def click(self, selector):
        """A click as the user's, through WebDriver."""
        found = self.d._request("POST", self.d._s("/element"),
                                {"using": "css selector", "value": selector})
        self.d._request("POST", self.d._s(f"/element/{next(iter(found.values()))}/click"), {})

    def control(self, script):
        return self.d.execute("const zoom = document.getElementById('pref-zoom');"
                              "const $ = (id) => document.getElementById(id);" + script)

    def test_a_zoom_of_95_is_stored_as_90_heard_by_every_page_and_rendered(self):
        self.assertEqual(self.set(record()), ("ok", DEFAULTS))
        self.wait_zoom(1.0)
        page, shell = len(self.heard()), len(self.shell_heard())

        self.assertEqual(self.set(record(zoomPercent=95)), ("ok", record(zoomPercent=90)))
        self.assertEqual(self.file(), '{\n  "zoomPercent": 90,\n  "closeToTray": true,\n'
                                      '  "reduceMotion": false,\n  "launchAtLogin": false,\n'
                                      '  "automaticUpdates": true\n}')
        self.assertEqual(wait_for(lambda: self.heard()[page:], what="the event")[0],
                         record(zoomPercent=90))
        self.assertEqual(wait_for(lambda: self.shell_heard()[shell:], what="the shell's event"),
                         [record(zoomPercent=90)])
        self.wait_zoom(0.9)
        # The settings view follows a change it did not make.
        self.assertEqual(self.control("return zoom.value"), "90")

        self.assertEqual(self.set(record()), ("ok", DEFAULTS))
        self.wait_zoom(1.0)
        self.assertEqual(self.control("return zoom.value"), "100")

    def test_a_save_that_fails_replies_the_error_and_keeps_the_new_record(self):
        self.assertEqual(self.set(record()), ("ok", DEFAULTS))
        heard = len(self.heard())
        self.readonly(self.s.config_dir())
        wanted = record(zoomPercent=130, reduceMotion=True, automaticUpdates=False)
        status, text = self.set(wanted)
        self.assertEqual(status, "error")
        self.assertIn(os.strerror(errno.EACCES), text)
        self.assertEqual(self.d.invoke("get_native_preferences"), ("ok", wanted))
        self.assertEqual(json.loads(self.file()), DEFAULTS)
        os.chmod(self.s.config_dir(), 0o700)
        # The next change is the first event since the one before the failure.
        self.assertEqual(self.set(record(closeToTray=False)), ("ok", record(closeToTray=False)))
        wait_for(lambda: len(self.heard()) > heard, what="the event")
        self.assertEqual(self.heard()[heard:], [record(closeToTray=False)])

    def test_the_settings_view_drives_the_command_and_shows_its_failure(self):
        s, d = self.s, self.d
        # At 100%: WebKitWebDriver places its clicks without the page's zoom.
        self.assertEqual(self.set(record()), ("ok", DEFAULTS))
        self.click('.nav-item[data-view="settings"]')
        d.wait_script("return !document.getElementById('prefs').hidden")

        # A registration that fails stores nothing: the error shows, the box is unticked again.
        autostart = os.path.join(s.xdg["XDG_CONFIG_HOME"], "autostart")
        self.readonly(autostart)
        before = self.file()
        self.click("#pref-launch-at-login")
        shown = d.wait_script("const e = document.getElementById('prefs-error');"
                              "return !e.hidden && e.textContent")
        d.wait_script("return document.getElementById('prefs').getAttribute('aria-busy') === 'false'")
        self.assertEqual(self.control("return [zoom.value, $('pref-launch-at-login').checked,"
                                      " $('pref-close-to-tray').checked, zoom.disabled]"),
                         ["100", False, True, False])
        self.assertEqual(self.file(), before)
        self.assertEqual(self.set(record(launchAtLogin=True)), ("error", shown))
        os.chmod(autostart, 0o700)

        self.click('#pref-zoom option[value="120"]')
        wait_for(lambda: json.loads(self.file())["zoomPercent"] == 120, what="120 stored")
        self.assertEqual(json.loads(self.file()), record(zoomPercent=120))
        self.wait_zoom(1.2)
        d.wait_script("return !document.getElementById('pref-zoom').disabled")
        d.wait_script("return document.getElementById('prefs-error').hidden")

        # Another source: the view shows it, and reduced motion reaches the page's style.
        self.assertEqual(self.set(record(zoomPercent=120, reduceMotion=True))[0], "ok")
        d.wait_script("return document.documentElement.classList.contains('reduce-motion')")
        self.assertTrue(self.control("return $('pref-reduce-motion').checked"))
        self.assertEqual(d.execute(TRANSITION), "none")
        # Only the class changes: the custom property the transitions read stays as it is.
        self.assertEqual(d.execute(SPEED), "140ms")
        self.assertEqual(self.set(record())[0], "ok")
        d.wait_script("return !document.documentElement.classList.contains('reduce-motion')")
        self.assertNotEqual(d.execute(TRANSITION), "none")


class LaunchAtLogin(PreferencesCase):
    @classmethod
    def setUpClass(cls):
        cls.open_session()
        cls.d = cls.start_page()
        cls.entry = os.path.join(cls.s.xdg["XDG_CONFIG_HOME"], "autostart",
                                 harness.BUNDLE_ID + ".desktop")

    def test_the_entry_follows_the_preference_and_starts_the_app_quietly(self):
        s = self.s
        for preferences, reply, registered in (
                (record(launchAtLogin=True), record(launchAtLogin=True), True),
                (record(), DEFAULTS, False),
                (record(zoomPercent=140, closeToTray=False, launchAtLogin=True,
                        automaticUpdates=False), None, True),
                # Whatever is left out takes its default.
                ({"reduceMotion": True}, record(reduceMotion=True), False),
                (record(launchAtLogin=True), record(launchAtLogin=True), True)):
            with self.subTest(preferences=preferences):
                self.assertEqual(self.set(preferences), ("ok", reply or preferences))
                self.assertEqual(os.path.exists(self.entry), registered)
        with open(self.entry) as f:
            self.assertIn(" --autostart\n", f.read())

        self.quit_page(self.d)
        s.x_events()
        maps = len(s.maps)
        # The app keeps gio's output open: it goes to a file, not a pipe read to its end.
        with open(os.path.join(s.root, "gio.stderr"), "w+") as err:
            status = subprocess.call(["gio", "launch", self.entry], env=s.env(), cwd=s.home,
                                     stdin=subprocess.DEVNULL, stdout=err, stderr=err, timeout=30)
            err.seek(0)
            self.assertEqual(status, 0, err.read())
        wait_for(lambda: any(QUIET in line for line in s.log_lines()), what="the quiet start")
        (pid,) = apps_of(s)
        # Its main loop has turned since start-up: a window shown there was mapped before.
        # (On Wayland a hidden window has no toplevel: the app's own process answers.)
        s.ping({"pid": pid} if harness.WAYLAND else
               wait_for(lambda: [w for w in s.windows() if w["pid"] == pid], what="its windows")[0])
        self.assertEqual(s.maps[maps:], [])
        self.assertTrue(os.path.exists(self.entry))
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: ended(pid), what="the quiet app to end")


class Restart(PreferencesCase):
    @classmethod
    def setUpClass(cls):
        cls.open_session()

    def test_a_restart_opens_at_the_stored_zoom_and_closing_without_the_tray_destroys_the_window(self):
        s = self.s
        self.d = self.start_page()
        wanted = record(zoomPercent=120, closeToTray=False)
        self.assertEqual(self.set(wanted), ("ok", wanted))
        self.quit_page(self.d)

        self.d = self.start_page()
        try:
            self.wait_zoom(1.2)
            self.assertEqual(self.d.invoke("get_native_preferences"), ("ok", wanted))
        finally:
            self.quit_page(self.d)

        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(s.config_dir(), ".window-state.json"))
        app = s.start_app()
        (product,) = s.wait_visible(1, app=app)
        s.close_window(product)
        # Destroyed, not hidden; the app stays in the tray and makes the window anew.
        wait_for(lambda: product["id"] not in [w["id"] for w in s.windows()],
                 what="the product window destroyed")
        self.assertTrue(app.running())
        self.assertEqual(s.second_launch()[0], 0)
        (again,) = s.wait_visible(1, app=app)
        self.assertNotEqual(again["id"], product["id"])
        self.assertEqual(app.stop(), 0)
        saved = json.loads(s.read_config(".window-state.json"))
        self.assertEqual((saved["product"]["width"], saved["product"]["height"]), (1280, 840))


if __name__ == "__main__":
    harness.main()
