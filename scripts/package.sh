#!/usr/bin/env bash
# Builds the release executable and both install forms into dist/:
#   scripts/package.sh [CMake -D settings...]
# - dist/zelko-desktop_<version>_<arch>.deb                 system package, installs to /usr
# - dist/zelko-desktop-<version>-linux-<machine>.tar.gz     user install (its install.sh)
# - dist/zelko-desktop-<version>.debug                      the executable's debug symbols
# - dist/zelko-desktop-<version>-linux-<machine>.tar.gz.minisig  with ZELKO_SIGNING_KEY (a
#   minisign secret key file): the archive's signature, whose trusted comment names the
#   release ("zelko-desktop <version> linux-<machine>"); the updater takes an archive only
#   for the version and platform its signature names (tools/dev-update/README.md)
# The release configuration: Production API, no automation, hardened, stripped. Build
# settings (bundle id, hosts, update key, ...) may be given as -D arguments, as for cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh

build=${ZELKO_RELEASE_BUILD_DIR:-build-release}
dist=$root/dist
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELKO_API_ENVIRONMENT=Production \
  -DZELKO_AUTOMATION=OFF \
  -DZELKO_HARDEN=ON \
  -DZELKO_BUILD_TESTS=OFF -DZELKO_BUILD_BENCH=OFF \
  "$@" >/dev/null
ninja -C "$build" zelko-desktop

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bundle_id=$(cache ZELKO_BUNDLE_ID)
icon=$(cache ZELKO_APP_ICON)
arch=$(dpkg --print-architecture)
machine=$(uname -m)
[ -n "$version" ] && [ -n "$bundle_id" ] || { echo "no version or bundle id in $build" >&2; exit 1; }
[ -f "$icon" ] || { echo "a release needs the application icon (ZELKO_APP_ICON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"

# The executable, stripped, with its symbols beside it (found by the debug link and the
# build id).
exe=$work/zelko-desktop
debug=$dist/zelko-desktop-$version.debug
objcopy --only-keep-debug "$build/src/zelko-desktop" "$debug"
chmod 644 "$debug"
objcopy --strip-all --remove-section=.comment --add-gnu-debuglink="$debug" "$build/src/zelko-desktop" "$exe"

/usr/bin/python3 packaging/assemble.py \
  --exe "$exe" --icon "$icon" --bundle-id "$bundle_id" --version "$version" \
  --arch "$arch" --machine "$machine" --work "$work" --dist "$dist"

archive=$dist/zelko-desktop-$version-linux-$machine.tar.gz
if [ -n "${ZELKO_SIGNING_KEY:-}" ]; then
  minisign -S -s "$ZELKO_SIGNING_KEY" -m "$archive" -t "zelko-desktop $version linux-$machine"
  echo "$archive.minisig"
else
  echo "not signed (no ZELKO_SIGNING_KEY): the updater does not take $archive" >&2
fi
