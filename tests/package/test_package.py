#!/usr/bin/python3
"""Checks the release packages made by scripts/package.sh:
    test_package.py [unittest arguments]     (packages from $ZELKO_DIST, default dist/)
the hardening of the executable, lintian, the desktop entry and AppStream data, the exact
contents of the .deb, the extracted executable under Xvfb, the user-install archive in a
fresh HOME, and (as root, where apt may be used) the .deb installed, opened through a link
and removed again."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

DIST = os.path.abspath(os.environ.get("ZELKO_DIST", os.path.join(ROOT, "dist")))
BUNDLE_ID = harness.BUNDLE_ID
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
AUTOMATION_REFUSED = "this build does not allow automation; ignoring --automation"


def version():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    return re.search(r"project\(zelko_desktop VERSION (\S+)", text).group(1)


VERSION = version()


def only(pattern):
    found = glob.glob(os.path.join(DIST, pattern))
    assert len(found) == 1, f"expected one {pattern} in {DIST}, found {found}"
    return found[0]


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def deb_file():
    return only(f"zelko-desktop_{VERSION}_*.deb")


def installed():
    status = run("dpkg-query", "-W", "-f=${Status}", "zelko-desktop").stdout
    return status.endswith(" installed")


def expected_deb_paths():
    files = [
        "usr/bin/zelko-desktop",
        f"usr/share/applications/{BUNDLE_ID}.desktop",
        f"usr/share/metainfo/{BUNDLE_ID}.metainfo.xml",
        "usr/share/man/man1/zelko-desktop.1.gz",
        "usr/share/doc/zelko-desktop/copyright",
        "usr/share/doc/zelko-desktop/changelog.gz",
    ] + [f"usr/share/icons/hicolor/{n}x{n}/apps/{BUNDLE_ID}.png" for n in ICON_SIZES]
    return sorted(files)


def deb_contents(deb):
    """(files, directories) of the package, as paths relative to /."""
    files, dirs = [], []
    for line in run("dpkg-deb", "-c", deb, check=True).stdout.splitlines():
        mode, path = line.split()[0], line.split()[-1].removeprefix("./").rstrip("/")
        if mode.startswith("d"):
            dirs.append(path)
        else:
            files.append(path)
    return sorted(files), sorted(d for d in dirs if d)


def hardening(exe):
    """checksec's facts of an ELF executable, from readelf."""
    header = run("readelf", "-hW", exe, check=True).stdout
    segments = run("readelf", "-lW", exe, check=True).stdout
    dynamic = run("readelf", "-dW", exe, check=True).stdout
    symbols = run("readelf", "--dyn-syms", "-W", exe, check=True).stdout
    notes = run("readelf", "-nW", exe, check=True).stdout
    disassembly = run("objdump", "-d", "--no-show-raw-insn", exe, check=True).stdout
    stack = re.search(r"GNU_STACK\s+(?:\S+\s+){5}(\S+)", segments)
    fortified = sorted(set(re.findall(r"\b(__\w+_chk)\b", symbols)) - {"__stack_chk_fail"})
    return {
        "RELRO": "full" if "GNU_RELRO" in segments and re.search(r"\bNOW\b", dynamic)
                 else ("partial" if "GNU_RELRO" in segments else "none"),
        "PIE": "DYN" in header and re.search(r"FLAGS_1.*\bPIE\b", dynamic) is not None,
        "canary": "__stack_chk_fail" in symbols,
        "NX": stack is not None and "E" not in stack.group(1),
        "FORTIFY": len(fortified),
        # Debian 12's C start files carry no CET marking, so no executable there gets it;
        # what -fcf-protection leaves is an end-branch mark at every indirect-call target.
        "CET marked": re.search(r"x86 feature: .*IBT.*SHSTK", notes) is not None,
        "end-branch marks": disassembly.count("endbr64"),
        "automation code": "webkit_web_context_set_automation_allowed" in symbols,
    }


def assert_link_opens_app(test, s, opener, env, exe):
    """Opens a place link with `opener` as the user of session `s`: the app started from `exe`
    comes up with a window and routes the link to the place; then it is ended."""
    proc = subprocess.Popen([*opener, "zelko://rooms/general"], env=env, cwd=s.home,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        line = wait_for(lambda: next((l for l in s.log_lines() if "native intent:" in l), None),
                        timeout=60, what="the link's intent")
        test.assertIn("place", line)
        [window] = s.wait_visible(1, timeout=60)
        test.assertEqual(os.readlink(f"/proc/{window['pid']}/exe"), exe)
    finally:
        for w in s.windows():
            if w["pid"]:
                os.kill(w["pid"], 15)
        proc.wait(timeout=60)
    wait_for(lambda: not s.windows(), timeout=30, what="the app's end")


class Deb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = deb_file()
        cls.root = tempfile.mkdtemp(prefix="zelko-deb-")
        run("dpkg-deb", "-x", cls.deb, cls.root, check=True)
        cls.exe = os.path.join(cls.root, "usr/bin/zelko-desktop")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_executable_is_hardened_and_without_automation(self):
        facts = hardening(self.exe)
        print("\nrelease executable:", ", ".join(f"{k}: {v}" for k, v in facts.items()))
        self.assertEqual(facts["RELRO"], "full")
        self.assertTrue(facts["PIE"])
        self.assertTrue(facts["canary"])
        self.assertTrue(facts["NX"])
        self.assertGreater(facts["FORTIFY"], 0)
        self.assertGreater(facts["end-branch marks"], 1000)
        self.assertFalse(facts["automation code"])
        self.assertNotIn(".symtab", run("readelf", "-SW", self.exe, check=True).stdout)

    def test_lintian_finds_no_error(self):
        done = run("lintian", "--fail-on", "error", "--display-info", self.deb)
        print("\nlintian:\n" + (done.stdout or "(nothing)"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^E: ")

    def test_desktop_entry_and_appstream_data_validate(self):
        entry = os.path.join(self.root, f"usr/share/applications/{BUNDLE_ID}.desktop")
        done = run("desktop-file-validate", entry)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        with open(entry) as f:
            text = f.read()
        for line in ("Exec=zelko-desktop %U", "MimeType=x-scheme-handler/zelko;",
                     f"StartupWMClass={BUNDLE_ID}", f"Icon={BUNDLE_ID}"):
            self.assertIn(line + "\n", text)
        metainfo = os.path.join(self.root, f"usr/share/metainfo/{BUNDLE_ID}.metainfo.xml")
        done = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        print("\nappstreamcli:", done.stdout.strip())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")

    def test_holds_exactly_the_expected_files(self):
        files, dirs = deb_contents(self.deb)
        self.assertEqual(files, expected_deb_paths())
        control = run("dpkg-deb", "-f", self.deb, "Depends", check=True).stdout
        for package in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23",
                        "bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(package, control)

    def test_extracted_executable_runs_the_production_build(self):
        headless = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        done = run(self.exe, "--version", env=headless)
        self.assertEqual((done.returncode, done.stdout),
                         (0, f"Zelko Desktop {VERSION} (Production API)\n"))
        done = run(self.exe, "--help", env=headless)
        self.assertEqual(done.returncode, 0)
        self.assertIn("--autostart", done.stdout)
        self.assertNotIn("--automation", done.stdout)
        with Session() as s:
            app = s.start_app("--automation", binary=self.exe)
            [window] = s.wait_visible(1, timeout=60)
            self.assertEqual(window["title"], "Zelko")
            wait_for(lambda: AUTOMATION_REFUSED in app.stderr(), what="the refusal")
            self.assertTrue(app.running())
            self.assertEqual(app.stop(), 0)


class UserInstall(unittest.TestCase):
    def test_install_run_uninstall_in_a_fresh_home(self):
        archive = only(f"zelko-desktop-{VERSION}-linux-*.tar.gz")
        with tarfile.open(archive) as tar:
            names = tar.getnames()
        self.assertIn("bin/zelko-desktop", names)
        self.assertIn("install.sh", names)
        self.assertFalse([n for n in names if n.startswith(("/", "..")) or "/../" in n])

        with Session() as s:
            # A plain user: every XDG folder at its default under the new HOME.
            home = s.home
            plain = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME")
            env = {k: v for k, v in s.env().items() if k not in plain}
            s.xdg["XDG_STATE_HOME"] = os.path.join(home, ".local/state")  # for s.log_lines()
            unpacked = os.path.join(s.root, "unpacked")
            os.makedirs(unpacked)
            run("tar", "-xzf", archive, "-C", unpacked, check=True)
            installer = os.path.join(unpacked, "install.sh")
            done = run(installer, env=env, cwd=home)
            self.assertEqual(done.returncode, 0, done.stderr)

            data = os.path.join(home, ".local/share")
            app_dir = os.path.join(data, BUNDLE_ID, "app")
            self.assertEqual(os.readlink(os.path.join(app_dir, "current")), f"versions/{VERSION}")
            exe = os.path.join(app_dir, "current/bin/zelko-desktop")
            self.assertTrue(os.access(exe, os.X_OK))
            entry = os.path.join(data, "applications", f"{BUNDLE_ID}.desktop")
            with open(entry) as f:
                self.assertIn(f"Exec={exe} %U\n", f.read())
            self.assertTrue(os.path.isfile(
                os.path.join(data, f"icons/hicolor/48x48/apps/{BUNDLE_ID}.png")))
            query = run("xdg-mime", "query", "default", "x-scheme-handler/zelko", env=env)
            self.assertEqual(query.stdout.strip(), f"{BUNDLE_ID}.desktop")
            shutil.rmtree(unpacked)  # the installed copy stands alone

            # Opened through the link handler, the installed app comes up on the place.
            assert_link_opens_app(self, s, ["gio", "open"], env,
                                       os.path.join(app_dir, f"versions/{VERSION}/bin/zelko-desktop"))
            config = os.path.join(home, ".config", BUNDLE_ID)
            self.assertTrue(os.path.isdir(config))

            # Uninstalled: nothing of the app is left; the user's own files stay.
            installed = os.path.join(app_dir, f"versions/{VERSION}/install.sh")
            done = run(installer if os.path.exists(installer) else installed, "--uninstall",
                       env=env, cwd=home)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertFalse(os.path.lexists(app_dir))
            self.assertLessEqual(set(os.listdir(os.path.join(data, BUNDLE_ID))),
                                 {"webview", "webview-cache"})  # the pages' storage
            self.assertFalse(os.path.exists(entry))
            self.assertEqual(glob.glob(os.path.join(data, f"icons/hicolor/*/apps/{BUNDLE_ID}.png")), [])
            with open(os.path.join(home, ".config/mimeapps.list")) as f:
                self.assertNotIn(f"{BUNDLE_ID}.desktop", f.read())
            self.assertTrue(os.path.isdir(config))
            self.assertTrue(os.path.isdir(os.path.join(home, ".local/state", BUNDLE_ID)))

            # Purged: the user's files of the app go too, and nothing else.
            unpacked = os.path.join(s.root, "again")
            os.makedirs(unpacked)
            run("tar", "-xzf", archive, "-C", unpacked, check=True)
            mine = os.path.join(home, "notes.txt")
            with open(mine, "w") as f:
                f.write("mine")
            done = run(os.path.join(unpacked, "install.sh"), "--uninstall", "--purge",
                       env=env, cwd=home)
            self.assertEqual(done.returncode, 0, done.stderr)
            left = [os.path.relpath(os.path.join(d, n), home)
                    for d, _, names in os.walk(home) for n in names
                    if BUNDLE_ID in os.path.join(d, n)]
            self.assertEqual(left, [])
            self.assertTrue(os.path.exists(mine))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("apt-get"),
                     "installs a system package: root only")
class SystemInstall(unittest.TestCase):
    def test_install_open_link_remove(self):
        deb = deb_file()
        self.assertFalse(installed(), "zelko-desktop is already installed on this machine")
        files, _ = deb_contents(deb)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        done = run("apt-get", "install", "-y", "-q", deb, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        try:
            for path in files:
                self.assertTrue(os.path.exists("/" + path), path)
            with Session() as s:
                assert_link_opens_app(self, s, ["xdg-open"], s.env(), "/usr/bin/zelko-desktop")
        finally:
            done = run("apt-get", "remove", "-y", "-q", "zelko-desktop", env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(installed())
        left = [p for p in files if os.path.lexists("/" + p)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists("/usr/share/doc/zelko-desktop"))
        cache = "/usr/share/applications/mimeinfo.cache"
        if os.path.exists(cache):
            with open(cache) as f:
                self.assertNotIn(f"{BUNDLE_ID}.desktop", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
