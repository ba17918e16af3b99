"""Start-up and lifecycle of the real app: windows, quiet launch, single instance, close to
the tray, window state and start-up failures."""
import json
import os
import signal
import time
import unittest

import harness
from harness import Session, wait_for


class Launch(unittest.TestCase):
    def test_shows_product_window_with_its_size_and_logs_in_format(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            self.assertEqual(product["title"], "Zelko")
            self.assertEqual((product["width"], product["height"]), (1280, 840))
            # The user cannot make it smaller than this.
            self.assertEqual((product["min_width"], product["min_height"]), (1000, 720))
            # The shell exists but stays hidden.
            hidden = [w for w in s.windows() if not w["mapped"]]
            self.assertEqual(len(hidden), 1)
            s.second_launch()  # something to log
            app.wait_log("existing desktop instance activated")
            self.assertEqual(app.stop(), 0)
            lines = s.log_lines()
            for line in lines:
                self.assertRegex(line, harness.LOG_LINE)

    def test_quiet_launch_only_with_the_exact_argument(self):
        with Session() as s:
            app = s.start_app("--autostart")
            app.wait_log("desktop started quietly from launch-at-login")
            time.sleep(1.0)  # give a wrongly shown window the time to appear
            self.assertEqual(s.visible_windows(), [])
            app.stop()
        with Session() as s:
            app = s.start_app("--autostartx")
            s.wait_visible(1)
            self.assertFalse(any("started quietly" in line for line in s.log_lines()))
            app.stop()

    def test_window_state_is_restored_and_a_corrupt_file_gives_the_default(self):
        with Session() as s:
            s.write_config(".window-state.json", json.dumps(
                {"product": {"width": 1100, "height": 760, "x": 40, "y": 30,
                             "hasPosition": True, "maximized": False, "visible": True,
                             "decorated": True, "fullscreen": False}}))
            app = s.start_app()
            (product,) = s.wait_visible(1)
            self.assertEqual((product["width"], product["height"]), (1100, 760))
            app.stop()
            saved = json.loads(s.read_config(".window-state.json"))
            self.assertEqual((saved["product"]["width"], saved["product"]["height"]), (1100, 760))
        with Session() as s:
            s.write_config(".window-state.json", '{"product": {"width": ')
            app = s.start_app()
            (product,) = s.wait_visible(1)
            self.assertEqual((product["width"], product["height"]), (1280, 840))
            app.stop()


class SingleInstance(unittest.TestCase):
    def test_second_launch_activates_the_first_and_exits_zero(self):
        with Session() as s:
            first = s.start_app("--autostart")
            first.wait_log("desktop started quietly")
            status, _, err = s.second_launch()
            self.assertEqual(status, 0, err)
            first.wait_log("existing desktop instance activated")
            s.wait_visible(1)
            self.assertTrue(first.running())
            first.stop()

    def test_stale_socket_of_a_killed_instance_does_not_block_the_next(self):
        with Session() as s:
            first = s.start_app()
            s.wait_visible(1)
            first.proc.send_signal(signal.SIGKILL)
            first.proc.wait()
            runtime = os.path.join(s.xdg["XDG_RUNTIME_DIR"], harness.BUNDLE_ID)
            self.assertTrue(any(n.endswith(".sock") for n in os.listdir(runtime)))
            second = s.start_app()
            s.wait_visible(1)
            self.assertTrue(second.running())
            second.stop()


class CloseToTray(unittest.TestCase):
    def test_close_hides_and_a_second_launch_brings_it_back(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            s.close_window(product)
            s.wait_visible(0)
            time.sleep(0.5)
            self.assertTrue(app.running())
            status, _, _ = s.second_launch()
            self.assertEqual(status, 0)
            (again,) = s.wait_visible(1)
            self.assertEqual((again["width"], again["height"]), (1280, 840))
            app.stop()


class StartupFailure(unittest.TestCase):
    def test_build_without_icon_fails_before_any_window(self):
        with Session() as s:
            app = s.start_app(binary=harness.BINARY_NOICON)
            status = app.wait_exit()
            self.assertNotEqual(status, 0)
            self.assertIn("Failed to setup app: The desktop application icon is missing",
                          app.stderr())
            self.assertEqual(s.visible_windows(), [])


if __name__ == "__main__":
    harness.main()
