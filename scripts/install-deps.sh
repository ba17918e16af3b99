#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with. Idempotent: when
# everything is present it changes nothing and asks no server.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libsodium-dev libspdlog-dev libfmt-dev
  libicu-dev bubblewrap xdg-dbus-proxy libdbusmenu-glib-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  minisign openssl curl
  xvfb xauth x11-utils xdotool dbus dbus-x11 xdg-utils desktop-file-utils libglib2.0-bin
  python3 python3-dbus python3-gi python3-xlib
  nodejs
  lintian appstream gir1.2-gdkpixbuf-2.0
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
# node may come from elsewhere on a developer machine; only ask Debian for it when absent.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs/}")
fi
read -r -a missing <<<"${missing[*]}"
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
