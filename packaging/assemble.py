#!/usr/bin/python3
"""Lays out both install forms of a release executable (called by scripts/package.sh):
the system package (.deb, installs to /usr) and the user-install archive (.tar.gz, whose
install.sh puts it under $XDG_DATA_HOME/<bundle id>/)."""
import argparse
import datetime
import gzip
import hashlib
import io
import os
import subprocess
import tarfile
import time
from pathlib import Path

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# What the web process sandbox needs at run time; not seen in the executable's libraries.
SANDBOX_DEPENDS = "bubblewrap, xdg-dbus-proxy"
# Opened at run time rather than linked (curl_library.cpp), so not seen in them either; the
# version gives the options the program sets (CURLOPT_PROTOCOLS_STR).
OPENED_DEPENDS = "libcurl4 (>= 7.85.0)"
MAINTAINER = "Zelko Desktop team <desktop@zelko.example>"


def release_time():
    """SOURCE_DATE_EPOCH, else the last commit's time, so a rebuild gives the same files."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (subprocess.CalledProcessError, ValueError, FileNotFoundError):
        return int(time.time())


def fill(template, **values):
    text = Path(template).read_text()
    for key, value in values.items():
        text = text.replace("@" + key + "@", value)
    return text


def write(path, data, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    path.chmod(mode)


def icons(source, bundle_id, into):
    """The icon at every hicolor size, scaled from the 512 x 512 source."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(source))
    for size in ICON_SIZES:
        scaled = pixbuf if size == pixbuf.get_width() else pixbuf.scale_simple(
            size, size, GdkPixbuf.InterpType.HYPER)
        ok, data = scaled.save_to_bufferv("png", [], [])
        assert ok
        write(into / f"share/icons/hicolor/{size}x{size}/apps/{bundle_id}.png", bytes(data))


def gzip_bytes(data, mtime):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=mtime, filename="") as f:
        f.write(data)
    return out.getvalue()


def shlib_depends(exe, work):
    """The library packages the executable needs, as dpkg-shlibdeps computes them."""
    src = work / "shlibdeps"
    write(src / "debian/control",
          "Source: zelko-desktop\n\nPackage: zelko-desktop\nArchitecture: any\n")
    out = subprocess.run(["dpkg-shlibdeps", "-O", "-e" + str(exe)], cwd=src,
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1]
    raise SystemExit("dpkg-shlibdeps gave no dependencies")


def deb(args, stamp):
    root = args.work / "deb"
    bid = args.bundle_id
    write(root / "usr/bin/zelko-desktop", args.exe.read_bytes(), 0o755)
    write(root / f"usr/share/applications/{bid}.desktop",
          fill(ROOT / "config/zelko-desktop.desktop.in",
               ZELKO_EXEC="zelko-desktop", ZELKO_ICON=bid, ZELKO_BUNDLE_ID=bid) + "\n")
    icons(args.icon, bid, root / "usr")
    write(root / f"usr/share/metainfo/{bid}.metainfo.xml",
          fill(HERE / "metainfo.xml.in", BUNDLE_ID=bid, VERSION=args.version,
               DATE=stamp.strftime("%Y-%m-%d")))
    write(root / "usr/share/man/man1/zelko-desktop.1.gz",
          gzip_bytes((HERE / "zelko-desktop.1").read_bytes(), int(stamp.timestamp())))
    doc = root / "usr/share/doc/zelko-desktop"
    write(doc / "copyright", (HERE / "deb/copyright").read_bytes())
    changelog = (f"zelko-desktop ({args.version}) stable; urgency=medium\n\n"
                 f"  * Release {args.version}.\n\n"
                 f" -- {MAINTAINER}  {stamp.strftime('%a, %d %b %Y %H:%M:%S +0000')}\n")
    write(doc / "changelog.gz", gzip_bytes(changelog.encode(), int(stamp.timestamp())))

    files = sorted(p for p in root.rglob("*") if p.is_file())
    dirs = [p for p in root.rglob("*") if p.is_dir()]
    for d in dirs:
        d.chmod(0o755)
    size_kib = sum((p.stat().st_size + 1023) // 1024 for p in files) + len(dirs)
    control = root / "DEBIAN"
    write(control / "control", fill(
        HERE / "deb/control.in", VERSION=args.version, ARCH=args.arch,
        INSTALLED_SIZE=str(size_kib),
        DEPENDS=", ".join((shlib_depends(root / "usr/bin/zelko-desktop", args.work), OPENED_DEPENDS,
                           SANDBOX_DEPENDS))))
    write(control / "md5sums", "".join(
        f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n" for p in files))
    for script in ("postinst", "postrm"):
        write(control / script, (HERE / "deb" / script).read_bytes(), 0o755)
    control.chmod(0o755)

    out = args.dist / f"zelko-desktop_{args.version}_{args.arch}.deb"
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(int(stamp.timestamp())))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(root), str(out)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    print(out)


def archive(args, stamp):
    """The user-install archive: bin/, share/ and install.sh at its top, as an installed
    version folder holds them."""
    root = args.work / "user"
    bid = args.bundle_id
    write(root / "bin/zelko-desktop", args.exe.read_bytes(), 0o755)
    share = root / "share/zelko-desktop"
    write(share / "zelko-desktop.desktop.in",
          (ROOT / "config/zelko-desktop.desktop.in").read_bytes())
    write(share / "install-desktop-entry.sh",
          (ROOT / "scripts/install-desktop-entry.sh").read_bytes(), 0o755)
    icons(args.icon, bid, root)
    write(root / "install.sh",
          fill(HERE / "user-install.sh.in", BUNDLE_ID=bid, VERSION=args.version), 0o755)

    out = args.dist / f"zelko-desktop-{args.version}-linux-{args.machine}.tar.gz"
    mtime = int(stamp.timestamp())

    def normalise(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = mtime
        info.mode = 0o755 if info.isdir() or info.mode & 0o100 else 0o644
        return info

    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path in sorted(root.rglob("*")):
            tar.add(path, arcname=str(path.relative_to(root)), recursive=False, filter=normalise)
    out.write_bytes(gzip_bytes(raw.getvalue(), mtime))
    print(out)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    for name in ("exe", "icon", "work", "dist"):
        p.add_argument("--" + name, type=Path, required=True)
    for name in ("bundle-id", "version", "arch", "machine"):
        p.add_argument("--" + name, required=True)
    args = p.parse_args()
    stamp = datetime.datetime.fromtimestamp(release_time(), datetime.timezone.utc)
    for old in args.dist.glob("zelko-desktop*"):
        if old.suffix in (".deb", ".gz"):
            old.unlink()
    deb(args, stamp)
    archive(args, stamp)


if __name__ == "__main__":
    main()
