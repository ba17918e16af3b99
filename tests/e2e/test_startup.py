"""Start-up and lifecycle of the real app: windows, quiet launch, single instance, close to
the tray, window state and start-up failures."""
import json
import os
import signal
import unittest

import harness
from harness import Session, wait_for, web_processes
from tray_host import TrayHost


class Launch(unittest.TestCase):
    def test_shows_product_window_with_its_size_and_logs_in_format(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            self.assertEqual(product["title"], "Zelko")
            self.assertEqual((product["width"], product["height"]), (1280, 840))
            # The shell exists but stays hidden (on Wayland a hidden window has no toplevel).
            if harness.WAYLAND:
                self.assertEqual(len(s.windows()), 1)
            else:
                hidden = [w for w in s.windows() if not w["mapped"]]
                self.assertEqual(len(hidden), 1)
            # The user cannot make it smaller than this.
            self.assertEqual(s.min_size(product), (1000, 720))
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
            # Its main loop has turned since start-up: a window shown there was mapped before.
            # (On Wayland a hidden window has no toplevel: the app's own process answers.)
            s.ping({"pid": app.proc.pid} if harness.WAYLAND else
                   wait_for(lambda: s.windows(), what="the app's windows")[0])
            self.assertEqual(s.maps, [])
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


def page_loaded_since(s, marker):
    """Whether the product page ran since the last log line holding marker ("" for start-up).
    The page asks for the account as it loads; with no API to reach, that logs a failure."""
    lines = s.log_lines()
    since = max([i for i, line in enumerate(lines) if marker and marker in line], default=-1)
    return any("native API request failed" in line for line in lines[since + 1:])


class WebProcess(unittest.TestCase):
    def test_pages_run_in_their_own_namespaces(self):
        with Session() as s:
            app = s.start_app()
            s.wait_visible(1)
            (web,) = wait_for(lambda: web_processes(app.proc.pid), what="the web process")
            own = os.readlink(f"/proc/{app.proc.pid}/ns/pid")
            self.assertNotEqual(os.readlink(f"/proc/{web}/ns/pid"), own)
            app.stop()

    def test_a_crash_reloads_and_a_second_one_shows_the_shell(self):
        with Session() as s:
            app = s.start_app()
            s.wait_visible(1)
            # A web process killed while it is still being launched takes the whole
            # application down inside WebKit: crash a running page.
            wait_for(lambda: page_loaded_since(s, ""), what="the page to load")
            (first,) = wait_for(lambda: web_processes(app.proc.pid), what="the web process")
            os.kill(first, signal.SIGKILL)
            app.wait_log("the web process of the product window ended")
            wait_for(lambda: page_loaded_since(s, "window ended"), what="the page to load again")
            (second,) = wait_for(lambda: [p for p in web_processes(app.proc.pid) if p != first],
                                 what="a new web process")
            (product,) = s.wait_visible(1)
            self.assertEqual((product["width"], product["height"]), (1280, 840))

            os.kill(second, signal.SIGKILL)
            app.wait_log("window's page ended twice within a minute")
            wait_for(lambda: [(w["width"], w["height"]) for w in s.visible_windows()] == [(560, 360)],
                     what="only the shell visible")
            self.assertTrue(app.running())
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
            s.wait_visible(1, app=first)
            first.proc.send_signal(signal.SIGKILL)
            first.proc.wait()
            runtime = os.path.join(s.xdg["XDG_RUNTIME_DIR"], harness.BUNDLE_ID)
            self.assertTrue(any(n.endswith(".sock") for n in os.listdir(runtime)))
            second = s.start_app()
            # The killed one's window may linger until the display drops its connection.
            s.wait_visible(1, app=second)
            self.assertTrue(second.running())
            second.stop()


    @unittest.skipIf(harness.WAYLAND, "a Wayland session always has a runtime folder")
    def test_without_a_runtime_folder_the_state_folder_serves_even_when_deep(self):
        # Deeper than a socket address can name, and nothing of it in the shared /tmp.
        with Session(env={"XDG_RUNTIME_DIR": ""}) as s:
            deep = os.path.join(s.root, "s" * 60, "t" * 60)
            s.xdg["XDG_STATE_HOME"] = deep
            first = s.start_app("--autostart")
            first.wait_log("desktop started quietly")
            runtime = os.path.join(deep, harness.BUNDLE_ID, "run")
            self.assertEqual(os.stat(runtime).st_mode & 0o777, 0o700)
            self.assertIn("instance.sock", os.listdir(runtime))
            status, _, err = s.second_launch()
            self.assertEqual(status, 0, err)
            first.wait_log("existing desktop instance activated")
            s.wait_visible(1)
            self.assertEqual(first.stop(), 0)


    def test_a_launch_right_after_quit_with_a_call_in_flight_gets_a_window(self):
        with Session(dev_api=True) as s:
            host = TrayHost(s.bus_address).start()
            try:
                self.quit_during_a_call_and_launch(s, host)
            finally:
                host.stop()

    def quit_during_a_call_and_launch(self, s, host):
        # The page's first call, as it loads, waits on a service that does not answer.
        s.api("PUT", "/_test/hold", json.dumps({"path": "/me"}).encode())
        first = s.start_app()
        (reg,) = host.wait_registrations(1)
        wait_for(lambda: s.api("GET", "/_test/hold")["waiting"] == 1, what="the call in flight")
        host.click_menu(reg, "Quit Zelko")
        # At once: the first is still ending. Its call is ended, not waited out (20 s, past
        # how long a launch waits for an ending instance).
        second = s.start_app()
        def shown():
            if second.proc.poll() is not None:
                raise AssertionError(f"the launch ended ({second.proc.returncode}): "
                                     f"{second.stderr()}")
            return [w for w in s.visible_windows(app=second)]
        wait_for(shown, what="the new launch's window")
        self.assertEqual(first.wait_exit(), 0)
        self.assertTrue(second.running())
        self.assertEqual(second.stop(), 0)


class CloseToTray(unittest.TestCase):
    def test_close_hides_and_a_second_launch_brings_it_back(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            s.close_window(product)
            s.wait_visible(0)
            status, _, _ = s.second_launch()
            self.assertEqual(status, 0)
            # The same process, so closing did not end it, and the same window (on Wayland
            # a window shown again is a new toplevel).
            (again,) = s.wait_visible(1, app=app)
            if harness.WAYLAND:
                self.assertNotEqual(again["id"], product["id"])
            else:
                self.assertEqual(again["id"], product["id"])
            self.assertEqual((again["width"], again["height"]), (1280, 840))
            app.stop()


@unittest.skipUnless(harness.WAYLAND, "only a Wayland display shows these")
class Wayland(unittest.TestCase):
    def test_a_display_named_by_its_full_path_serves_the_pages_too(self):
        with Session() as s:
            s.extra_env["WAYLAND_DISPLAY"] = os.path.join(s.xdg["XDG_RUNTIME_DIR"],
                                                          s.display_name)
            app = s.start_app()
            s.wait_visible(1)
            wait_for(lambda: page_loaded_since(s, ""), what="the page to load")
            self.assertTrue(web_processes(app.proc.pid))
            self.assertEqual(app.stop(), 0)

    def test_a_second_launch_brings_the_window_forward_with_its_token(self):
        # The client's side of the protocol, as the compositor receives it.
        with Session(env={"WAYLAND_DEBUG": "client"}) as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            s.close_window(product)
            s.wait_visible(0)
            s.extra_env["XDG_ACTIVATION_TOKEN"] = "launch-token-1"
            status, _, _ = s.second_launch()
            self.assertEqual(status, 0)
            (again,) = s.wait_visible(1, app=app)
            s.ping(again)
            self.assertRegex(app.stderr(), r'xdg_activation_v1@\d+\.activate\("launch-token-1"')
            app.stop()

    def test_no_position_and_no_tiling_is_stored_as_the_users(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            # Tiled: sway tells GTK 3 (xdg-shell version 1) it is maximized.
            s.sway.command(f"[con_id={product['id']}] floating disable")
            wait_for(lambda: [w["width"] for w in s.visible_windows()] == [1916],
                     what="the window to be tiled")
            s.ping(product)
            app.stop()
            saved = json.loads(s.read_config(".window-state.json"))["product"]
            self.assertEqual((saved["hasPosition"], saved["x"], saved["y"]), (False, 0, 0))
            self.assertFalse(saved["maximized"])


class StartupFailure(unittest.TestCase):
    def test_build_without_icon_fails_before_any_window(self):
        with Session() as s:
            app = s.start_app(binary=harness.BINARY_NOICON)
            status = app.wait_exit()
            self.assertNotEqual(status, 0)
            self.assertIn("Failed to setup app: The desktop application icon is missing",
                          app.stderr())
            # Every map on the display is recorded; once the display has dropped the app,
            # all it ever asked for has been done.
            s.wait_other_x_clients_gone()
            self.assertEqual(s.maps, [])

    def test_a_launch_link_waits_for_setup_and_no_session_bus_fails_cleanly(self):
        # With no session bus the tray cannot be made; a link routed before that opened the
        # product window, whose web process then took the app down inside WebKit.
        with Session() as s:
            s.extra_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.root, "no-bus")
            app = s.start_app("zelko://rooms/Team-1")
            self.assertEqual(app.wait_exit(), 1, app.stderr())
            self.assertIn("Failed to setup app: ", app.stderr())
            s.wait_other_x_clients_gone()
            self.assertEqual(s.maps, [])

    def test_a_build_failure_is_told_on_standard_error(self):
        with Session() as s:
            runtime = os.path.join(s.xdg["XDG_RUNTIME_DIR"], harness.BUNDLE_ID)
            os.makedirs(runtime, mode=0o700)
            os.chmod(runtime, 0o755)
            app = s.start_app()
            self.assertEqual(app.wait_exit(), 1)
            self.assertEqual(app.stderr(), f"failed to build Zelko desktop: the runtime folder "
                                           f"{runtime} is open to other users\n")


if __name__ == "__main__":
    harness.main()
