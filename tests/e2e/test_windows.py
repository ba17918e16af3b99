"""The product window and the fallback shell end to end: a page whose web process keeps
ending gives way to the shell, and the product window brought back by a second launch takes
the shell's place."""
import os
import signal
import unittest

import harness
from harness import Session, wait_for, web_processes

GAVE_UP = "the product window's page ended twice within a minute; it is not reloaded"


# With no API service here the page's first call fails at once: its log line says that the
# page in the current web process has loaded and runs.
PAGE_CALLED = "native API request failed: "
ENDED = "the web process of the product window ended"


class FallbackShell(unittest.TestCase):
    def test_the_shell_of_a_failed_page_goes_when_a_second_launch_brings_the_window_back(self):
        with Session() as s:
            app = s.start_app()
            (product,) = s.wait_visible(1)
            ended = set()

            def count(text):
                return sum(text in line for line in s.log_lines())

            for crash in range(2):
                # Only a process that has loaded the page: one ended while it starts takes
                # WebKit's UI process with it. A call after the last crash's line is the
                # reloaded page's.
                wait_for(lambda: PAGE_CALLED in next(
                    (l for l in reversed(s.log_lines()) if PAGE_CALLED in l or ENDED in l), ""),
                    what="the page loaded")
                pids = [p for p in web_processes(app.proc.pid) if p not in ended]
                self.assertTrue(pids)
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                    ended.add(pid)
                wait_for(lambda: count(ENDED) == crash + 1, what="the web process ended")
            app.wait_log(GAVE_UP)
            # The product window hides; the shell says what happened.
            wait_for(lambda: [w["id"] for w in s.visible_windows()] not in ([], [product["id"]]),
                     what="the shell shown")
            (shell,) = s.wait_visible(1)
            self.assertNotEqual(shell["id"], product["id"])

            self.assertEqual(s.second_launch()[0], 0)
            wait_for(lambda: [w["id"] for w in s.visible_windows()] == [product["id"]],
                     what="the product window alone")
            self.assertEqual(app.stop(), 0)


if __name__ == "__main__":
    harness.main()
