#!/usr/bin/env bash
# Builds and runs Zelko Desktop against the local API stand-in (tools/dev-api).
# Without a display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
# A folder of its own, holding only the app and never automation: --automation would open an
# inspector server every local user can reach. The test builds (build/) carry automation.
build=build-run
bash scripts/build.sh "$build" -DZELKO_AUTOMATION=OFF -DZELKO_BUILD_TESTS=OFF \
  -DZELKO_BUILD_BENCH=OFF -DZELKO_HEADER_CHECK=OFF
# zelko: links opened anywhere on this desktop reach this build, as they would an installed app.
bundle_id=$(sed -n 's/^ZELKO_BUNDLE_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
bash scripts/install-desktop-entry.sh "$build/src/zelko-desktop" "${bundle_id:-example.zelko.desktop}" ||
  echo "zelko: links are not registered; the app runs without them" >&2
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -f tools/dev-api/server.py ]; then
  /usr/bin/python3 tools/dev-api/server.py &
  pids+=($!)
  echo "local API stand-in on http://127.0.0.1:${ZELKO_DEV_API_PORT:-8000}/"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=:$(( 90 + RANDOM % 100 ))
  Xvfb "$display" -nolisten tcp -screen 0 1920x1080x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  # Xvfb has no GPU: WebKit's accelerated compositing would show only the first frame there.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  echo "no display found: running on the virtual display $DISPLAY (Xvfb);" \
       "take a picture with: DISPLAY=$DISPLAY import -window root shot.png"
fi
export NO_AT_BRIDGE=1
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec_prefix=(dbus-run-session --)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$build/src/zelko-desktop" "$@"
