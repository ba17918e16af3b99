#!/usr/bin/python3
"""Signed test releases for the end-to-end tests of the updater, served by
tools/dev-update/server.py:

    key = make_key(folder)                       # key.setting -> ZELKO_DEV_UPDATE_PUBKEY
    archive = build_archive("0.2.17", exe, root) # the user-install archive of that version
    minisig = sign(archive, key, release_comment("0.2.17"))
    write_manifest(root, base_url, "0.2.17", archive, minisig, notes="...")

or publish(...) for all of it, served by UpdateService. Broken variants: flip_byte (after signing), with_entries
(e.g. DOTDOT, LINK_OUT), broken_release. Run this file alone for its self-test.
"""
import base64
import contextlib
import datetime
import io
import json
import os
import ssl
import subprocess
import sys
import tarfile
import tempfile
import types
import unittest
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("ZELKO_SOURCE_DIR", HERE / "../..")).resolve()
sys.path.insert(0, str(SOURCE_DIR / "packaging"))
import assemble  # noqa: E402  (the release archive's own layout code)
from harness import end_process  # noqa: E402

BUNDLE_ID = os.environ.get("ZELKO_BUNDLE_ID", "example.zelko.desktop")
PLATFORM = "linux-x86_64"
MACHINE = "x86_64"
# A fixed time, so two archives of the same input are the same bytes.
STAMP = datetime.datetime(2026, 12, 1, tzinfo=datetime.timezone.utc)
# A new version whose executable fails at once: the rollback's test case.
BROKEN_EXE = "#!/bin/sh\nexit 1\n"

# Extra entries for with_entries(): (name, kind, data or link target).
DOTDOT = [("../escaped", "file", b"written outside the version folder\n")]
LINK_OUT = [("share/out", "symlink", "../../.."),
            ("share/out/escaped", "file", b"written through a link\n")]
ABSOLUTE_LINK = [("bin/out", "symlink", "/tmp")]


class Key(types.SimpleNamespace):
    """pub and sec are the key files; setting is the base64 of the whole public-key file,
    the form ZELKO_DEV_UPDATE_PUBKEY and the build setting take."""


def make_key(folder):
    """A minisign key pair without a password in folder (key.pub, key.sec)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    pub, sec = folder / "key.pub", folder / "key.sec"
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", str(pub), "-s", str(sec)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return Key(pub=pub, sec=sec, setting=base64.b64encode(pub.read_bytes()).decode())


def build_archive(version, exe, out_dir, machine=MACHINE, bundle_id=BUNDLE_ID):
    """The user-install archive of this version around exe, laid out by packaging's own
    code; returns its path in out_dir."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zelko-release-") as work:
        args = types.SimpleNamespace(
            exe=Path(exe), icon=SOURCE_DIR / "config/icon.png", work=Path(work), dist=out_dir,
            bundle_id=bundle_id, version=version, machine=machine)
        with contextlib.redirect_stdout(io.StringIO()):  # it names the file it wrote
            assemble.archive(args, STAMP)
    return out_dir / f"zelko-desktop-{version}-linux-{machine}.tar.gz"


def broken_release(version, out_dir, **options):
    """An archive of this version whose bin/zelko-desktop exits 1 at once."""
    with tempfile.TemporaryDirectory(prefix="zelko-broken-") as work:
        exe = Path(work) / "zelko-desktop"
        exe.write_text(BROKEN_EXE)
        exe.chmod(0o755)
        return build_archive(version, exe, out_dir, **options)


def with_entries(archive, entries, out=None):
    """A copy of archive (or archive itself) with entries appended, e.g. DOTDOT or
    LINK_OUT. tarfile writes such names as given."""
    archive = Path(archive)
    out = Path(out) if out else archive
    raw = io.BytesIO()
    with tarfile.open(archive, "r:gz") as src, \
            tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for member in src.getmembers():
            tar.addfile(member, src.extractfile(member) if member.isfile() else None)
        for name, kind, payload in entries:
            info = tarfile.TarInfo(name)
            info.mtime = int(STAMP.timestamp())
            if kind == "symlink":
                info.type, info.linkname, info.mode = tarfile.SYMTYPE, payload, 0o777
                tar.addfile(info)
            else:
                info.size, info.mode = len(payload), 0o644
                tar.addfile(info, io.BytesIO(payload))
    out.write_bytes(assemble.gzip_bytes(raw.getvalue(), int(STAMP.timestamp())))
    return out


def release_comment(version, platform=PLATFORM):
    """The trusted comment that says which release an archive is: the updater takes an
    archive only for the version and platform its signature names."""
    return f"zelko-desktop {version} {platform}"


def sign(path, key, trusted_comment=None, legacy=False):
    """Signs path with minisign (prehashed, or the legacy form) into path.minisig and
    returns that file's whole text. Without trusted_comment, minisign's own, whose file
    field is the archive's name."""
    command = ["minisign", "-S", "-s", str(key.sec), "-m", str(path)]
    if legacy:
        command.append("-l")
    if trusted_comment is not None:
        command += ["-t", trusted_comment]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return Path(str(path) + ".minisig").read_text()


def flip_byte(path, offset=None):
    """Changes one byte of the file (by default in its middle), e.g. after signing."""
    path = Path(path)
    data = bytearray(path.read_bytes())
    offset = len(data) // 2 if offset is None else offset
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))


def write_manifest(root, base_url, version, archive, minisig, notes=None, published=None,
                   platform=PLATFORM, name="latest.json", size=None):
    """Writes the manifest for archive (a file in root) as root/name; returns it as a dict.
    size defaults to the archive's size now."""
    archive = Path(archive)
    manifest = {"version": version, "notes": notes}
    if published is not None:
        manifest["published"] = published
    manifest["downloads"] = {platform: {
        "url": base_url.rstrip("/") + "/" + archive.name,
        "size": archive.stat().st_size if size is None else size,
        "minisig": minisig}}
    target = Path(root) / name
    tmp = target.with_name(target.name + ".tmp")
    tmp.write_text(json.dumps(manifest, indent=2) + "\n")
    tmp.replace(target)  # the server never serves a half-written manifest
    return manifest


def publish(root, base_url, key, version, exe=None, notes=None, legacy=False,
            trusted_comment=None, broken=False, entries=None, tamper=False, **manifest):
    """Archive, signature and manifest in one: a release of version in root, signed as
    that release (release_comment) unless trusted_comment says otherwise. broken gives
    the exiting executable; entries are appended before signing; tamper flips a byte after
    signing (the manifest keeps the signed size). Returns the manifest."""
    archive = broken_release(version, root) if broken else build_archive(version, exe, root)
    if entries:
        with_entries(archive, entries)
    if trusted_comment is None:
        trusted_comment = release_comment(version)
    minisig = sign(archive, key, trusted_comment=trusted_comment, legacy=legacy)
    if tamper:
        flip_byte(archive)
    return write_manifest(root, base_url, version, archive, minisig, notes=notes, **manifest)


class UpdateService:
    """tools/dev-update/server.py on a free loopback port, serving root:

        with UpdateService(root, folder) as service:
            publish(root, service.url, key, "0.2.17", exe)
            env = service.env(key)   # the three ZELKO_DEV_UPDATE_* settings
    """

    def __init__(self, root, folder, *options):
        self.root, self.folder, self.options = Path(root), Path(folder), list(options)

    def __enter__(self):
        self.root.mkdir(parents=True, exist_ok=True)
        self.ca = self.folder / "certs" / "ca.pem"
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(SOURCE_DIR / "tools/dev-update/server.py"),
             "--root", str(self.root), "--port", "0", "--cert-dir", str(self.ca.parent),
             *self.options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on https://127.0.0.1:"):
            self.__exit__(None, None, None)
            raise RuntimeError(f"the update stand-in did not start: {line!r}")
        self.url = line.split(" ", 2)[2]  # https://127.0.0.1:PORT/
        return self

    def env(self, key, manifest="latest.json"):
        return {"ZELKO_DEV_UPDATE_URL": self.url + manifest,
                "ZELKO_DEV_UPDATE_PUBKEY": key.setting,
                "ZELKO_DEV_UPDATE_CA": str(self.ca)}

    def __exit__(self, *exc):
        end_process(self.proc)


# -- self-test (python3 releases.py) ------------------------------------------------------
def _verifies(archive, key):
    return subprocess.run(["minisign", "-V", "-q", "-p", str(key.pub), "-m", str(archive)],
                          capture_output=True).returncode == 0


class ReleasesSelfTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zelko-releases-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.dir)])
        self.key = make_key(self.dir / "key")
        self.exe = self.dir / "exe"
        self.exe.write_text("#!/bin/sh\necho 0.2.17\n")
        self.exe.chmod(0o755)
        self.root = self.dir / "root"

    def test_key_archive_signature_and_manifest(self):
        pub = self.key.pub.read_text()
        self.assertEqual(base64.b64decode(self.key.setting).decode(), pub)
        self.assertEqual(len(pub.splitlines()[1]), 56)  # the key line
        archive = build_archive("0.2.17", self.exe, self.root)
        with tarfile.open(archive) as tar:
            members = {m.name: m for m in tar.getmembers()}
            exe = members["bin/zelko-desktop"]
            self.assertEqual((exe.mode, tar.extractfile(exe).read()),
                             (0o755, self.exe.read_bytes()))
        self.assertIn("install.sh", members)
        self.assertIn(f"share/icons/hicolor/48x48/apps/{BUNDLE_ID}.png", members)
        self.assertFalse(any(n.startswith(("/", "..")) for n in members))
        self.assertEqual(build_archive("0.2.17", self.exe, self.dir / "again").read_bytes(),
                         archive.read_bytes())

        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                minisig = sign(archive, self.key, trusted_comment="zelko 0.2.17",
                               legacy=legacy)
                self.assertEqual(base64.b64decode(minisig.splitlines()[1])[:2],
                                 b"Ed" if legacy else b"ED")
                self.assertIn("trusted comment: zelko 0.2.17\n", minisig)
                self.assertTrue(_verifies(archive, self.key))
        manifest = write_manifest(self.root, "https://127.0.0.1:1/", "0.2.17", archive,
                                  minisig, notes="Fixes")
        self.assertEqual(json.loads((self.root / "latest.json").read_text()), manifest)
        self.assertEqual(list(manifest), ["version", "notes", "downloads"])
        self.assertEqual(manifest["downloads"][PLATFORM], {
            "url": "https://127.0.0.1:1/" + archive.name,
            "size": archive.stat().st_size, "minisig": minisig})
        flip_byte(archive)
        self.assertFalse(_verifies(archive, self.key))

    def test_broken_variants(self):
        manifest = publish(self.root, "https://127.0.0.1:1", self.key, "0.3.0",
                           broken=True, entries=DOTDOT + LINK_OUT)
        archive = self.root / "zelko-desktop-0.3.0-linux-x86_64.tar.gz"
        self.assertTrue(_verifies(archive, self.key))  # signed as it is: only its entries are bad
        self.assertEqual(manifest["downloads"][PLATFORM]["size"], archive.stat().st_size)
        with tarfile.open(archive) as tar:
            members = {m.name: m for m in tar.getmembers()}
            script = tar.extractfile("bin/zelko-desktop").read()
        self.assertEqual(script.decode(), BROKEN_EXE)
        self.assertIn("../escaped", members)
        self.assertEqual(members["share/out"].linkname, "../../..")
        self.assertTrue(members["share/out"].issym())
        self.assertIn("share/out/escaped", members)
        broken = self.dir / "broken"
        broken.write_text(BROKEN_EXE)
        broken.chmod(0o755)
        self.assertEqual(subprocess.run([str(broken)]).returncode, 1)

        manifest = publish(self.root, "https://127.0.0.1:1", self.key, "0.3.1",
                           exe=self.exe, tamper=True)
        archive = self.root / "zelko-desktop-0.3.1-linux-x86_64.tar.gz"
        self.assertFalse(_verifies(archive, self.key))
        self.assertEqual(manifest["downloads"][PLATFORM]["size"], archive.stat().st_size)

    def test_signed_as_the_release_it_is(self):
        minisig = publish(self.root, "https://127.0.0.1:1", self.key, "0.2.17",
                          exe=self.exe)["downloads"][PLATFORM]["minisig"]
        self.assertEqual(minisig.splitlines()[2],
                         "trusted comment: zelko-desktop 0.2.17 linux-x86_64")
        # minisign's own comment names the archive, whose name carries both.
        archive = self.root / "zelko-desktop-0.2.17-linux-x86_64.tar.gz"
        fields = sign(archive, self.key).splitlines()[2].split("\t")
        self.assertIn("file:zelko-desktop-0.2.17-linux-x86_64.tar.gz", fields)

    def test_served_by_the_update_stand_in(self):
        with UpdateService(self.root, self.dir, "--no-length") as service:
            manifest = publish(self.root, service.url, self.key, "0.2.17", exe=self.exe,
                               notes="Fixes")
            env = service.env(self.key)
            context = ssl.create_default_context(cafile=env["ZELKO_DEV_UPDATE_CA"])
            with urllib.request.urlopen(env["ZELKO_DEV_UPDATE_URL"], context=context,
                                        timeout=10) as answer:
                self.assertEqual(json.loads(answer.read()), manifest)
            download = manifest["downloads"][PLATFORM]
            with urllib.request.urlopen(download["url"], context=context, timeout=10) as answer:
                self.assertIsNone(answer.headers["content-length"])
                self.assertEqual(len(answer.read()), download["size"])


if __name__ == "__main__":
    unittest.main()
