"""A display scaled by two (GDK_SCALE=2): the window and its page are drawn at twice the
pixels, the window offers icons for the sizes a scaled desktop shows, and the tray offers
pixmaps for the sizes a scaled panel asks for."""
import unittest

import harness
from harness import Session
from test_tray import expected_argb
from tray_host import TrayHost
from webdriver import Driver
from Xlib import Xatom

# The logical sizes a panel shows a tray icon at, and a desktop a window icon at.
PANEL_SIZES = (22, 24, 32, 48)
WINDOW_ICON_SIZES = (16, 24, 32, 48)


def window_icons(session, info):
    """The window's _NET_WM_ICON: {size: ARGB bytes} of its square icons."""
    prop = info["window"].get_full_property(session.x.intern_atom("_NET_WM_ICON"),
                                            Xatom.CARDINAL)
    values = list(prop.value) if prop else []
    icons, i = {}, 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        if width == height:
            icons[width] = b"".join((p & 0xFFFFFFFF).to_bytes(4, "big") for p in pixels)
        i += 2 + width * height
    return icons


class ScaledDisplay(unittest.TestCase):
    def test_window_page_icons_and_tray_at_scale_two(self):
        with Session(dev_api=True, env={"GDK_SCALE": "2"}) as s:
            host = TrayHost(s.bus_address).start()
            d = None
            try:
                d = Driver(s.env(), harness.BINARY)
                (window,) = s.wait_visible(1)
                d.wait_script("return document.body.dataset.ready")
                # 1280 x 840 logical pixels, each two device pixels wide.
                self.assertEqual((window["width"], window["height"]), (2560, 1680))
                self.assertEqual(d.execute("return window.devicePixelRatio"), 2)

                icons = window_icons(s, window)
                for size in WINDOW_ICON_SIZES:
                    self.assertIn(2 * size, icons, f"a window icon for {size} px at scale 2")
                    self.assertEqual(icons[2 * size], expected_argb(2 * size), 2 * size)

                (reg,) = host.wait_registrations(1)
                offered = [w for w, h, _ in host.properties(reg)["IconPixmap"].unpack()]
                for size in PANEL_SIZES:
                    self.assertIn(2 * size, offered, f"a pixmap for a {size} px panel at scale 2")
            finally:
                if d:
                    d.quit()
                host.stop()


if __name__ == "__main__":
    harness.main()
