#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with. Idempotent: when
# everything is present it changes nothing and asks no server.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libsodium-dev libspdlog-dev libfmt-dev
  libcurl4 libicu-dev bubblewrap xdg-dbus-proxy libdbusmenu-glib-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  minisign openssl curl
  xvfb xauth x11-utils xdotool dbus dbus-x11 xdg-utils desktop-file-utils libglib2.0-bin
  sway wtype grim mako-notifier waybar
  libwayland-dev wayland-protocols systemd
  python3 python3-dbus python3-gi gir1.2-gtk-3.0 python3-xlib
  nodejs npm
  at-spi2-core python3-pyatspi
  lintian appstream gir1.2-gdkpixbuf-2.0
  imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
# node and npm may come from elsewhere on a developer machine (a node build that carries its
# own npm); only ask Debian for them when absent.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs/}")
fi
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm/}")
fi
read -r -a missing <<<"${missing[*]}"

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
  else
    SUDO=
  fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The accessibility engine the end-to-end tests run in the shell, at the version of its lock
# file; installed again only when the lock file changed.
a11y="$(dirname "$0")/../tests/e2e/a11y"
if ! cmp -s "$a11y/package-lock.json" "$a11y/node_modules/.installed-lock.json"; then
  echo "installing the end-to-end tests' npm packages"
  npm ci --prefix "$a11y" --no-audit --no-fund --ignore-scripts --loglevel=error
  cp "$a11y/package-lock.json" "$a11y/node_modules/.installed-lock.json"
fi
