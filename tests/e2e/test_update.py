#!/usr/bin/python3
"""The updater end to end: the app runs from a user installation, the update stand-in
serves signed releases over HTTPS on loopback, and the product page drives the check and the
install through its bridge."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import releases
from harness import Session, wait_for
from webdriver import Driver

CURRENT = "0.2.16"
NEWER = "0.2.17"
CHECK_FIRST = "Check for an update before installing"
INSTALLED = "desktop update installed; restarting"
HOOKS = """
if (!window.__updates) {
  const heard = window.__updates = [];
  window.zelko.listen('native-update-progress', (p) => heard.push(['progress', p]));
  window.zelko.listen('native-update-downloaded', (p) => heard.push(['downloaded', p]));
}
return true;
"""


def processes_running(exe):
    """Pids whose executable is `exe` (a real path)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(exe):
                    with open(f"/proc/{entry}/stat") as f:
                        if f.read().split(")")[-1].split()[0] != "Z":
                            found.append(int(entry))
            except OSError:
                continue
    return found


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def exec_done(pid):
    try:
        return bool(cmdline(pid))
    except OSError:
        return False


class UpdateCase(unittest.TestCase):
    LAUNCH_ARGS = ("--automation",)

    def setUp(self):
        self.s = Session().__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.work = Path(tempfile.mkdtemp(prefix="zelko-update-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.key = releases.make_key(self.work / "key")
        self.root = self.work / "served"
        self.service = releases.UpdateService(self.root, self.work).__enter__()
        self.addCleanup(self.service.__exit__, None, None, None)
        self.s.extra_env.update(self.service.env(self.key))
        # The running version, installed for this user by its own install.sh.
        archive = releases.build_archive(CURRENT, harness.BINARY, self.work / "install")
        unpacked = self.work / "unpacked"
        unpacked.mkdir()
        subprocess.run(["tar", "-xzf", str(archive), "-C", str(unpacked)], check=True)
        subprocess.run([str(unpacked / "install.sh")], env=self.s.env(), check=True,
                       capture_output=True)
        self.app_dir = Path(self.s.xdg["XDG_DATA_HOME"]) / harness.BUNDLE_ID / "app"
        self.exe = self.app_dir / "current/bin/zelko-desktop"
        self.addCleanup(self.end_all)
        self.d = Driver(self.s.env(), str(self.exe), args=self.LAUNCH_ARGS)
        self.addCleanup(self.d.quit)
        self.d.wait_script("return document.body && document.body.dataset.ready")
        self.d.execute(HOOKS)

    def end_all(self):
        for version in (CURRENT, NEWER):
            for pid in processes_running(self.app_dir / "versions" / version / "bin/zelko-desktop"):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass

    def publish(self, version=NEWER, **options):
        return releases.publish(self.root, self.service.url, self.key, version,
                                exe=harness.BINARY, notes="Faster start", **options)

    def heard(self):
        return self.d.execute("return window.__updates")

    def tree(self):
        return sorted(str(p.relative_to(self.app_dir)) for p in self.app_dir.rglob("*"))

    def active(self):
        return os.readlink(self.app_dir / "current")


class CheckAndRefusedInstalls(UpdateCase):
    def test_same_version_forgets_the_held_release(self):
        self.publish()
        self.assertEqual(self.d.invoke("check_for_updates"),
                         ("ok", {"currentVersion": CURRENT, "availableVersion": NEWER,
                                 "notes": "Faster start"}))
        self.publish(CURRENT)
        self.assertEqual(self.d.invoke("check_for_updates"),
                         ("ok", {"currentVersion": CURRENT, "availableVersion": None,
                                 "notes": None}))
        self.assertEqual(self.d.invoke("install_update"), ("error", CHECK_FIRST))

    def test_bad_signature_and_unsafe_archives_change_nothing(self):
        before = self.tree()
        cases = [
            ("a flipped byte", dict(tamper=True), "signature does not verify"),
            ("a '..' entry", dict(entries=releases.DOTDOT), "unsafe entry"),
            ("a link out of the folder", dict(entries=releases.LINK_OUT), "unsafe entry"),
            # An older signed release relabelled as the newer one by the manifest.
            ("signed as another version",
             dict(trusted_comment=releases.release_comment("0.2.15")),
             f"signature is not for version {NEWER} on {releases.PLATFORM}"),
        ]
        for what, options, error in cases:
            with self.subTest(what):
                self.d.execute("window.__updates.length = 0")
                size = self.publish(**options)["downloads"][releases.PLATFORM]["size"]
                self.assertEqual(self.d.invoke("check_for_updates")[0], "ok")
                status, text = self.d.invoke("install_update")
                self.assertEqual(status, "error")
                self.assertIn(error, text)
                # Every chunk, then the end of the download once, before the refusal.
                heard = self.heard()
                self.assertEqual(heard[-1], ["downloaded", None])
                progress = [p for kind, p in heard[:-1] if kind == "progress"]
                self.assertEqual(len(progress), len(heard) - 1)
                self.assertEqual(sum(p["chunkLength"] for p in progress), size)
                self.assertEqual({p["contentLength"] for p in progress}, {size})
                self.assertEqual(self.tree(), before, "nothing changed on disk")
                self.assertEqual(self.active(), f"versions/{CURRENT}")
                self.assertEqual(self.d.invoke("install_update"), ("error", CHECK_FIRST))
        data = Path(self.s.xdg["XDG_DATA_HOME"])
        self.assertFalse(list(data.rglob("escaped")), "nothing written outside")

    def test_a_download_without_a_length(self):
        manifest = self.publish(tamper=True)
        manifest["downloads"][releases.PLATFORM]["url"] += "?chunked=1"
        (self.root / "latest.json").write_text(json.dumps(manifest))
        self.assertEqual(self.d.invoke("check_for_updates")[0], "ok")
        self.assertEqual(self.d.invoke("install_update")[0], "error")
        progress = [p for kind, p in self.heard() if kind == "progress"]
        self.assertTrue(progress)
        self.assertEqual({p["contentLength"] for p in progress}, {None})


class Install(UpdateCase):
    # Started from a link: the new version must not be handed it and serve it again.
    LAUNCH_ARGS = ("--automation", "zelko://rooms/general")

    def test_installs_and_restarts_into_the_new_version(self):
        wait_for(lambda: self.routed() == 1, what="the launch's link")
        # A version older than the running one, left by an earlier update.
        older = self.app_dir / "versions/0.2.15/bin"
        older.mkdir(parents=True)
        shutil.copy(self.app_dir / "versions" / CURRENT / "bin/zelko-desktop", older)
        manifest = self.publish()
        size = manifest["downloads"][releases.PLATFORM]["size"]
        self.assertEqual(self.d.invoke("check_for_updates")[1]["availableVersion"], NEWER)
        self.d.execute_async("const done = arguments[0];"
                             "window.zelko.invoke('install_update', {});"
                             "setTimeout(() => done(true), 0);")
        new_exe = self.app_dir / "versions" / NEWER / "bin/zelko-desktop"
        # Found once its exec has finished: the executable is switched before the arguments.
        [pid] = wait_for(lambda: [p for p in processes_running(new_exe) if exec_done(p)] or None,
                         timeout=60, what="the new version")
        self.assertEqual(cmdline(pid)[1:], ["--automation"])
        wait_for(lambda: not processes_running(self.app_dir / "versions" / CURRENT / "bin/zelko-desktop"),
                 timeout=60, what="the old version's end")
        self.assertEqual(self.active(), f"versions/{NEWER}")
        log = "\n".join(self.s.log_lines())
        self.assertIn(INSTALLED, log)
        # The new version was ready (the old one ended), so it had routed any link it got.
        self.assertEqual(self.routed(), 1)
        # Once it was ready the old one removed what is older than itself, and ended.
        self.assertEqual(sorted(os.listdir(self.app_dir / "versions")), [CURRENT, NEWER])

    def routed(self):
        return sum("native intent: place" in line for line in self.s.log_lines())


class RollBack(UpdateCase):
    def test_a_broken_new_version_rolls_back(self):
        self.publish(broken=True)
        self.assertEqual(self.d.invoke("check_for_updates")[0], "ok")
        old_exe = self.app_dir / "versions" / CURRENT / "bin/zelko-desktop"
        [pid] = processes_running(old_exe)
        self.d.execute("window.__install = null;"
                       "window.zelko.invoke('install_update', {}).then("
                       "  (v) => { window.__install = ['ok', v]; },"
                       "  (e) => { window.__install = ['error', String(e)]; });")
        # The same instance answers: it waited for the new version, which never came up.
        reply = self.d.wait_script("return window.__install", timeout=90)
        self.assertEqual(reply, ["error", f"Version {NEWER} did not start; "
                                          f"version {CURRENT} is in use again"])
        line = next(l for l in self.s.log_lines() if "did not start" in l)
        self.assertIn(f"going back to {CURRENT}", line)
        self.assertEqual(self.active(), f"versions/{CURRENT}")
        self.assertEqual(processes_running(old_exe), [pid])
        self.assertFalse(processes_running(self.app_dir / "versions" / NEWER / "bin/zelko-desktop"))
        # Its windows were hidden while the new version started; they are back.
        [window] = self.s.wait_visible(1, timeout=30)
        self.assertEqual(window["pid"], pid)
        # It holds the single-instance claim again: a second launch hands over to it.
        status, _, _ = self.s.second_launch("zelko://rooms/general")
        self.assertEqual(status, 0)
        wait_for(lambda: any("native intent: place" in l for l in self.s.log_lines()),
                 what="the handed-over link")
        self.assertEqual(processes_running(old_exe), [pid])

if __name__ == "__main__":
    unittest.main(verbosity=2)
