"""The tray icon end to end: the item registers with a stand-in tray host on the private bus,
shows its properties and colour pixmaps, brings the window back on a click or from its menu,
quits from its menu, and registers again when the host comes back."""
import os
import unittest

import gi

import harness
from harness import Session
from test_notifications import StartupMessages
from tray_host import TrayHost
from gi.repository import GLib  # noqa: E402 (after tray_host picks the version)

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

ICON = os.path.join(harness.SOURCE_DIR, "config/icon.png")
SIZES = [16, 22, 24, 32, 44, 48, 64, 96]
NO_HOST = "no tray host is running; the tray icon waits for one"


def expected_argb(size):
    """The icon as the item should send it at `size`: scaled as gdk-pixbuf scales it, straight
    alpha, A,R,G,B bytes."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(ICON).scale_simple(
        size, size, GdkPixbuf.InterpType.HYPER)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    out = bytearray()
    for y in range(size):
        row = data[y * stride:y * stride + size * 4]
        for x in range(0, size * 4, 4):
            r, g, b, a = row[x:x + 4]
            out += bytes((a, r, g, b))
    return bytes(out)


class TrayCase(unittest.TestCase):
    """One app started with a tray host on the bus; its window shown."""

    @classmethod
    def setUpClass(cls):
        # On Wayland the client's side of the protocol shows the activation token used.
        env = {"WAYLAND_DEBUG": "client"} if harness.WAYLAND else None
        s = cls.s = Session(env=env, dev_api=True).__enter__()
        cls.addClassCleanup(s.__exit__, None, None, None)
        cls.host = TrayHost(s.bus_address).start()
        cls.addClassCleanup(lambda: cls.host.stop())
        cls.app = s.start_app()
        s.wait_visible(1)
        (cls.reg,) = cls.host.wait_registrations(1)

    def hide_window(self):
        """Closes the product window: it hides to the tray."""
        (window,) = self.s.wait_visible(1)
        self.s.close_window(window)
        self.s.wait_visible(0)

    def test_registers_with_its_properties_and_colour_pixmaps(self):
        self.assertTrue(self.reg.service.startswith("org.kde.StatusNotifierItem-"), self.reg)
        props = self.host.properties(self.reg)
        wanted = {"Category": ("s", "ApplicationStatus"), "Id": ("s", harness.BUNDLE_ID),
                  "Title": ("s", "Zelko"), "Status": ("s", "Active"), "IconName": ("s", ""),
                  "ItemIsMenu": ("b", False), "Menu": ("o", "/MenuBar")}
        self.assertEqual({k: (props[k].get_type_string(), props[k].unpack()) for k in wanted},
                         wanted)
        tooltip = props["ToolTip"]
        self.assertEqual(tooltip.get_type_string(), "(sa(iiay)ss)")
        self.assertEqual(tooltip.unpack()[2], "Zelko")
        pixmaps = props["IconPixmap"]
        self.assertEqual(pixmaps.get_type_string(), "a(iiay)")
        self.assertEqual([(w, h) for w, h, _ in pixmaps.unpack()], [(n, n) for n in SIZES])
        for i, size in enumerate(SIZES):
            pixels = bytes(pixmaps.get_child_value(i).get_child_value(2).get_data_as_bytes()
                           .get_data())
            self.assertEqual(len(pixels), size * size * 4, size)
            self.assertEqual(pixels, expected_argb(size), f"pixels at {size} px")

    def test_activate_shows_the_hidden_window(self):
        self.hide_window()
        self.host.call_item(self.reg, "Activate", GLib.Variant("(ii)", (10, 20)))
        self.s.wait_visible(1)

    def test_the_menu_opened_by_the_host_shows_the_hidden_window(self):
        # Hosts that open the menu themselves on a right click never call ContextMenu.
        for how in ("about-to-show", "opened"):
            with self.subTest(how=how):
                self.hide_window()
                self.host.open_menu(self.reg, how)
                self.s.wait_visible(1)

    def test_activate_brings_the_window_forward_with_the_hosts_token(self):
        self.hide_window()
        if not harness.WAYLAND:
            startup = StartupMessages(self.s.display_name)
            self.addCleanup(startup.close)
        self.host.call_item(self.reg, "ProvideXdgActivationToken",
                            GLib.Variant("(s)", ("tray-token-1",)))
        self.host.call_item(self.reg, "Activate", GLib.Variant("(ii)", (10, 20)))
        (window,) = self.s.wait_visible(1)
        self.s.ping(window)
        if harness.WAYLAND:
            self.assertRegex(self.app.stderr(), r'xdg_activation_v1@\d+\.activate\("tray-token-1"')
        else:
            # The window came forward under the host's token (it ends that startup).
            self.assertIn('remove: ID="tray-token-1"', startup.messages())

    def test_menu_holds_open_and_quit_and_open_shows_the_window(self):
        self.assertEqual([label for _, label in self.host.menu_labels(self.reg)],
                         ["Open Zelko", "Quit Zelko"])
        self.hide_window()
        self.host.click_menu(self.reg, "Open Zelko")
        self.s.wait_visible(1)

    def test_registers_again_when_the_host_comes_back(self):
        self.host.stop()
        self.host = type(self).host = TrayHost(self.s.bus_address).start()
        (reg,) = self.host.wait_registrations(1)
        self.assertEqual(reg.service, self.reg.service)
        self.assertTrue(self.app.running())


class QuitFromTheMenu(unittest.TestCase):
    def test_quit_from_the_menu_ends_the_app(self):
        # An app of its own: quitting it cannot take away the one the other tests share.
        with Session(dev_api=True) as s:
            host = TrayHost(s.bus_address).start()
            try:
                app = s.start_app()
                s.wait_visible(1)
                (reg,) = host.wait_registrations(1)
                host.click_menu(reg, "Quit Zelko")
                self.assertEqual(app.wait_exit(), 0)
            finally:
                host.stop()


class QuietLaunch(unittest.TestCase):
    def test_a_quiet_launch_has_the_tray_and_its_click_shows_the_window(self):
        with Session(dev_api=True) as s:
            host = TrayHost(s.bus_address).start()
            try:
                app = s.start_app("--autostart")
                app.wait_log("desktop started quietly from launch-at-login")
                (reg,) = host.wait_registrations(1)
                self.assertEqual(s.visible_windows(), [])
                host.call_item(reg, "Activate", GLib.Variant("(ii)", (10, 20)))
                s.wait_visible(1)
                self.assertEqual(app.stop(), 0)
            finally:
                host.stop()


class NoTrayHost(unittest.TestCase):
    def test_starts_without_a_host_warns_once_and_registers_when_one_comes(self):
        with Session(dev_api=True) as s:
            app = s.start_app()
            s.wait_visible(1)
            app.wait_log(NO_HOST)
            for _ in range(2):  # a host comes, goes and comes back
                host = TrayHost(s.bus_address).start()
                try:
                    (reg,) = host.wait_registrations(1)
                    self.assertEqual(host.properties(reg)["Id"].unpack(), harness.BUNDLE_ID)
                finally:
                    host.stop()
            # The host's going was heard before it came back: still the one warning.
            self.assertEqual(sum(NO_HOST in line for line in s.log_lines()), 1)
            self.assertEqual(app.stop(), 0)


if __name__ == "__main__":
    harness.main()
