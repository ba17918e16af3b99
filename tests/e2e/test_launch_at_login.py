#!/usr/bin/python3
"""Launch at login from a user installation: the entry starts the app through the link
"current", so the first login after an update starts the new version, and an entry that an
earlier version left (naming its own version folder) is written anew at start-up."""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import releases
from harness import Session, wait_for

OLD, NEW = "0.2.16", "0.2.17"
QUIET = "desktop started quietly from launch-at-login"


def running(exe):
    """Pids of live processes whose executable is `exe` (a real path)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != str(exe):
                continue
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(entry))
        except OSError:
            continue
    return found


def exec_line(entry):
    with open(entry) as f:
        return next(line for line in f.read().splitlines() if line.startswith("Exec="))


class LoginAfterAnUpdate(unittest.TestCase):
    def setUp(self):
        self.s = Session().__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.work = Path(tempfile.mkdtemp(prefix="zelko-login-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.app = Path(self.s.xdg["XDG_DATA_HOME"]) / harness.BUNDLE_ID / "app"
        self.entry = Path(self.s.xdg["XDG_CONFIG_HOME"]) / "autostart" / (harness.BUNDLE_ID + ".desktop")
        self.addCleanup(self.end_all)

    def install(self, version):
        """Installs this version for the user with its own install.sh, as an update leaves
        it: versions/<version>, and "current" switched to it."""
        archive = releases.build_archive(version, harness.BINARY, self.work / version)
        unpacked = self.work / f"unpacked-{version}"
        unpacked.mkdir()
        subprocess.run(["tar", "-xzf", str(archive), "-C", str(unpacked)], check=True)
        subprocess.run([str(unpacked / "install.sh")], env=self.s.env(), check=True,
                       capture_output=True, timeout=60)

    def program(self, version):
        return self.app.resolve() / "versions" / version / "bin/zelko-desktop"

    def end_all(self):
        for version in (OLD, NEW):
            for pid in running(self.program(version)):
                with contextlib.suppress(OSError):
                    os.kill(pid, signal.SIGKILL)

    def quiet_starts(self):
        return sum(QUIET in line for line in self.s.log_lines())

    def login(self):
        """Starts the entry as the desktop's session does at login; returns the pid of the
        instance it started, once that has finished its start-up."""
        before = self.quiet_starts()
        with open(self.work / "gio.out", "w+") as out:
            status = subprocess.call(["gio", "launch", str(self.entry)], env=self.s.env(),
                                     cwd=self.s.home, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=out, timeout=30)
            out.seek(0)
            self.assertEqual(status, 0, out.read())
        wait_for(lambda: self.quiet_starts() > before, what="the quiet start")
        (pid,) = wait_for(lambda: running(self.program(OLD)) + running(self.program(NEW)),
                          what="the started instance")
        return pid

    def stop(self, pid):
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: pid not in running(self.program(OLD)) + running(self.program(NEW)),
                 what="the instance to end")

    def test_the_entry_goes_through_current_and_the_login_after_an_update_starts_the_new_version(self):
        self.install(OLD)
        self.s.write_config("desktop-preferences.json", json.dumps({"launchAtLogin": True}))
        # Left by a version that named its own folder: it would start OLD after every update.
        self.entry.parent.mkdir(parents=True)
        self.entry.write_text("[Desktop Entry]\nType=Application\nName=Zelko\n"
                              f"Exec={self.program(OLD)} --autostart\n"
                              "X-GNOME-Autostart-enabled=true\n")
        wanted = f"Exec={self.app.resolve()}/current/bin/zelko-desktop --autostart"

        pid = self.login()
        # The start-up synchronisation runs before the quiet start is logged.
        self.assertEqual(exec_line(self.entry), wanted)
        self.stop(pid)

        self.install(NEW)
        pid = self.login()
        self.assertEqual(running(self.program(NEW)), [pid])
        self.assertEqual(running(self.program(OLD)), [])
        self.assertEqual(exec_line(self.entry), wanted)
        self.stop(pid)


if __name__ == "__main__":
    harness.main()
