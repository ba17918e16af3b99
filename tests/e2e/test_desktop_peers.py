"""The app beside the desktop's own programs, not stand-ins: under a headless sway, Debian's
mako is the notification server (the text, actions and a click, read and made with makoctl)
and waybar's tray is the tray host (the item drawn in the bar, a click on it, its menu),
clicked with a pointer the seat is given. Wayland only: the file sets ZELKO_E2E_WAYLAND
itself, so it runs alone as it is."""
import contextlib
import json
import os
import subprocess
import unittest

os.environ.setdefault("ZELKO_E2E_WAYLAND", "1")

import gi  # noqa: E402

import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_notifications import HOOKS, TEST_BODY, TEST_TITLE  # noqa: E402
from webdriver import Driver  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# The bar across the top, its tray alone at the left: the first item sits at TRAY_ITEM.
BAR_HEIGHT = 30
BAR_COLOUR = (0x33, 0x33, 0x44)
WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": BAR_HEIGHT,
                 "modules-left": ["tray"], "tray": {"icon-size": 20, "spacing": 4}}
WAYBAR_STYLE = """* { font-family: sans-serif; font-size: 12px; }
window#waybar { background: #334455; }
""".replace("#334455", "#%02x%02x%02x" % BAR_COLOUR)
TRAY_ITEM = (10, 15)
# The item's menu opens at the pointer, one row per entry ("Open Zelko", "Quit Zelko").
MENU_ROWS = [(TRAY_ITEM[0] + 115, TRAY_ITEM[1] + 16), (TRAY_ITEM[0] + 115, TRAY_ITEM[1] + 40)]
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")


class Peers:
    """mako and waybar on the session's display and bus, their output in its folder."""

    def __init__(self, session):
        self.s = session
        self.procs = []
        waybar_config = os.path.join(session.root, "waybar.json")
        with open(waybar_config, "w") as f:
            json.dump(WAYBAR_CONFIG, f)
        waybar_style = os.path.join(session.root, "waybar.css")
        with open(waybar_style, "w") as f:
            f.write(WAYBAR_STYLE)
        mako_config = os.path.join(session.root, "mako.conf")
        with open(mako_config, "w") as f:
            f.write("default-timeout=0\n")
        self._start("mako", "-c", mako_config)
        self._start("waybar", "-c", waybar_config, "-s", waybar_style)
        for name in ("org.freedesktop.Notifications", WATCHER[0]):
            wait_for(lambda: self._owned(name), what=f"{name} on the bus")

    def _start(self, *command):
        log = open(os.path.join(self.s.root, f"{command[0]}.log"), "w")
        self.procs.append(subprocess.Popen(command, env=self.s.env(), stdout=log,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        log.close()

    def _gdbus(self, *args):
        return subprocess.run(["gdbus", "call", "--session", *args], env=self.s.env(),
                              capture_output=True, text=True, timeout=30)

    def _owned(self, name):
        out = self._gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", name)
        return out.returncode == 0 and "true" in out.stdout

    def tray_items(self):
        out = self._gdbus("--dest", WATCHER[0], "--object-path", WATCHER[1], "--method",
                          "org.freedesktop.DBus.Properties.Get", WATCHER[0],
                          "RegisteredStatusNotifierItems")
        return out.stdout if out.returncode == 0 else ""

    def makoctl(self, *args):
        return subprocess.run(["makoctl", *args], env=self.s.env(), capture_output=True,
                              text=True, timeout=30, check=True).stdout

    def notifications(self):
        """mako's notifications, newest first: dicts of plain values."""
        listed = json.loads(self.makoctl("list"))["data"][0]
        return [{k: v["data"] for k, v in n.items()} for n in listed]

    def close(self):
        for proc in self.procs:
            harness.end_process(proc)


def pixels(session, x, y, width, height):
    """The screen's RGB pixels in that rectangle, as grim captures them."""
    shot = os.path.join(session.root, "region.png")
    subprocess.run(["grim", "-g", f"{x},{y} {width}x{height}", shot], env=session.env(),
                   check=True, timeout=30, capture_output=True)
    image = GdkPixbuf.Pixbuf.new_from_file(shot)
    data, stride, step = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    return [tuple(data[row * stride + col * step:row * stride + col * step + 3])
            for row in range(image.get_height()) for col in range(image.get_width())]


@contextlib.contextmanager
def desktop(dev_api=False):
    """A session with mako and waybar; a failure inside shows and keeps the session's logs."""
    with Session(dev_api=dev_api) as s:
        peers = Peers(s)
        try:
            yield s, peers
        finally:
            peers.close()


class Mako(unittest.TestCase):
    def test_the_test_notification_shows_its_text_and_action_and_its_click_opens_messages(self):
        with desktop(dev_api=True) as (s, mako):
            s.sign_in_before_start()
            d = Driver(s.env(), harness.BINARY)
            try:
                self.raised_and_clicked(s, mako, d)
            finally:
                d.quit()

    def raised_and_clicked(self, s, mako, d):
        d.wait_script("return document.body && document.body.dataset.ready")
        d.execute(HOOKS)
        (product,) = s.wait_visible(1)
        other, _ = s.sway.other_window()
        try:
            self.assertEqual(d.invoke("test_desktop_notification"), ("ok", None))
            (shown,) = wait_for(mako.notifications, what="the notification in mako")
            self.assertEqual((shown["summary"], shown["body"]), (TEST_TITLE, TEST_BODY))
            self.assertEqual(shown["actions"], {"default": "Open"})
            self.assertEqual(shown["app-name"], "Zelko")

            mako.makoctl("invoke", "-n", str(shown["id"]), "default")
            intents = wait_for(lambda: [p for n, p in d.execute("return window.__heard")
                                        if n == "native-intent"], what="the click's intent")
            self.assertEqual([{k: v for k, v in i.items() if k != "deliveryId"}
                              for i in intents], [{"kind": "open", "path": "/messages"}])
            wait_for(lambda: s.sway.focused() == product["id"],
                     what="the product window focused")
        finally:
            harness.end_process(other)


class Waybar(unittest.TestCase):
    def test_the_item_shows_in_the_tray_and_its_click_and_menu_show_the_window_and_quit(self):
        with desktop() as (s, waybar):
            s.sway.add_pointer()
            app = s.start_app()
            (product,) = s.wait_visible(1, app=app)
            wait_for(lambda: f"StatusNotifierItem-{app.proc.pid}-1" in waybar.tray_items(),
                     what="the item registered with waybar")
            # Drawn: the bar behind the item is no longer all of its own colour.
            wait_for(lambda: set(pixels(s, 0, 0, BAR_HEIGHT, BAR_HEIGHT)) - {BAR_COLOUR},
                     what="the item drawn in the tray")

            def hidden():
                (window,) = s.wait_visible(1, app=app)
                s.close_window(window)  # to the tray
                s.wait_visible(0, app=app)

            # A click on the item shows the window, forward.
            hidden()
            s.sway.click(*TRAY_ITEM)
            (again,) = s.wait_visible(1, app=app)
            wait_for(lambda: s.sway.focused() == again["id"], what="the window focused")

            def menu_shown():
                # Drawn, light, where the desktop's dark ground is without it.
                return min(pixels(s, *MENU_ROWS[-1], 1, 1)[0]) > 0xc0

            def menu_row(row):
                s.sway.click(*TRAY_ITEM, button=3)
                wait_for(menu_shown, what="the item's menu open")
                s.sway.click(*MENU_ROWS[row])
                # Closed before the next click, which it would otherwise take; the pointer,
                # drawn in the captures, is moved off it first.
                s.sway.command("seat seat0 cursor set 960 1060")
                wait_for(lambda: not menu_shown(), what="the item's menu closed")

            hidden()
            menu_row(0)  # Open Zelko
            s.wait_visible(1, app=app)
            menu_row(1)  # Quit Zelko
            self.assertEqual(app.wait_exit(), 0)
            self.assertNotIn(product["id"], [w["id"] for w in s.windows()])


if __name__ == "__main__":
    harness.main()
