"""What a screen reader sees, with the accessibility bridge on (Debian's at-spi2-core bus,
read with pyatspi, as a screen reader reads it): the product window is a frame named
"Zelko" with a named menu button, the page's landmarks, headings and form fields come with
their labels, and the shell's own notices are spoken from live regions."""
import json
import os
import subprocess
import unittest

import harness
from buspeer import BUS, BusPeer
from harness import Session, wait_for
from webdriver import Driver

from gi.repository import Gio, GLib  # noqa: E402 (after buspeer picks the version)

READER = os.path.join(harness.HERE, "atspi_tree.py")
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def roles_named(tree, role):
    return [n["name"] for n in walk(tree) if n["role"] == role]


class ScreenReader(unittest.TestCase):
    """One app, signed in, on the accessibility bus of its session."""

    @classmethod
    def setUpClass(cls):
        s = cls.s = Session(dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        # The accessibility bus a desktop runs for its screen reader; the app's bridge finds
        # it through the session bus.
        launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=s.env(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.procs.append(launcher)  # ended with the session, before its bus
        with BusPeer(s.bus_address) as bus:
            def owned():
                (has,) = bus.connection.call_sync(
                    *BUS, "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)),
                    GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()
                return has
            wait_for(owned, what="the accessibility bus")
        s.sign_in_before_start()
        d = cls.d = Driver(s.env(), harness.BINARY)
        cls.addClassCleanup(d.quit)
        (cls.product,) = s.wait_visible(1)
        cls.pid = cls.product["pid"]
        d.wait_script("return document.body.dataset.account === 'signed-in'")

    def tree(self):
        done = subprocess.run(["/usr/bin/python3", READER, str(self.pid)], env=self.s.env(),
                              capture_output=True, text=True, timeout=60, check=True)
        (app,) = json.loads(done.stdout)
        return app

    def page(self, tree):
        docs = [n for n in walk(tree) if n["role"] == "document web"]
        self.assertEqual(len(docs), 1, "the product page's document")
        return docs[0]

    def test_the_window_its_menu_button_and_the_page_are_seen_with_their_names(self):
        self.d.execute("document.querySelector('.nav-item[data-view=inbox]').click()")

        def ready():
            tree = self.tree()
            # The page's tree is filled in once it has been laid out.
            return tree if any(n["name"] == "Sign out" for n in walk(tree)) else None
        tree = wait_for(ready, 30.0, interval=0.5, what="the signed-in page in the tree")
        frames = [n for n in tree["children"] if n["role"] == "frame"]
        self.assertEqual([f["name"] for f in frames], ["Zelko"])
        self.assertIn("Main Menu", roles_named(frames[0], "toggle button"))
        page = self.page(frames[0])
        self.assertEqual(page["name"], "Zelko")
        landmarks = {(n["attributes"].get("xml-roles"), n["name"]) for n in walk(page)
                     if n["role"] == "landmark"}
        self.assertLessEqual({("navigation", "Main"), ("main", ""), ("region", "Account")},
                             landmarks)
        self.assertIn("Inbox", roles_named(page, "heading"))
        buttons = roles_named(page, "push button")
        for name in ("Rooms", "Messages", "Notifications", "Settings", "Sign out"):
            self.assertIn(name, buttons)

        # Settings: every field says what it sets.
        self.d.execute("document.querySelector('.nav-item[data-view=settings]').click()")
        self.d.wait_script("return !document.getElementById('prefs').hidden")

        def settings():
            page = self.page(self.tree())
            return page if "Settings" in roles_named(page, "heading") and \
                "Close to tray" in roles_named(page, "check box") else None
        page = wait_for(settings, 30.0, interval=0.5, what="the settings view in the tree")
        self.assertEqual(sorted(roles_named(page, "check box")),
                         ["Automatic updates", "Close to tray", "Launch at login",
                          "Reduce motion"])
        self.assertEqual(roles_named(page, "combo box"), ["Zoom"])
        self.assertIn("Check for updates", roles_named(page, "push button"))

    def hear(self, expect, press):
        """Starts listening as a screen reader does, presses the button and gives what was
        heard."""
        reader = subprocess.Popen(["/usr/bin/python3", READER, str(self.pid), "--expect", expect,
                                   "--press", press], env=self.s.env(), stdout=subprocess.PIPE,
                                  text=True)
        try:
            self.assertEqual(reader.stdout.readline().strip(), "listening")
            out, _ = reader.communicate(timeout=60)
        finally:
            harness.end_process(reader)
        return json.loads(out)

    def test_the_shell_s_notices_are_spoken_from_live_regions(self):
        self.d.execute("document.querySelector('.nav-item[data-view=settings]').click()")
        self.d.wait_script("return !document.getElementById('updates').hidden")
        with self.subTest("an update check that failed"):
            # Pressed through the accessibility bus, as a screen reader user would.
            heard = self.hear("Could not read the desktop update manifest",
                              press="Check for updates")
            self.assertIsNotNone(heard, "nothing was said")
            self.assertEqual(heard["live"], "assertive", heard)
        with self.subTest("an update's progress"):
            # The status line as an install's progress writes it (a real install needs a
            # release): a screen reader finds it in a polite live region.
            self.d.execute("document.getElementById('update-status').textContent ="
                           " 'Downloading the update… 4 MB of 10 MB'")

            def status():
                return [(n["role"], n["attributes"].get("live")) for n in walk(self.tree())
                        if n["text"].startswith("Downloading the update")]
            self.assertEqual(wait_for(status, 30.0, interval=0.5, what="the progress line"),
                             [("status bar", "polite")])

if __name__ == "__main__":
    harness.main()
