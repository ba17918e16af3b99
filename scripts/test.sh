#!/usr/bin/env bash
# Builds everything and runs every test: unit, conformance and end to end (under Xvfb with
# a private session bus), the unit tests again under AddressSanitizer and UBSan, the threaded
# unit tests under ThreadSanitizer, a short run of each fuzz target, and the checks of the
# release packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
bash scripts/build.sh build-asan -DZELKO_ASAN=ON -DZELKO_BUILD_BENCH=OFF
# ThreadSanitizer needs only the unit-test binary.
cmake -S . -B build-tsan -G Ninja -DZELKO_TSAN=ON -DZELKO_BUILD_BENCH=OFF >/dev/null
ninja -C build-tsan zelko_unit_tests
# The fuzz targets need clang with libc++ (libstdc++ 12 hides std::expected from clang 16).
bash scripts/build.sh build-fuzz -DZELKO_FUZZ=ON -DZELKO_BUILD_APP=OFF -DZELKO_BUILD_TESTS=OFF \
  -DZELKO_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++
export NO_AT_BRIDGE=1
echo "== fuzz targets: their seed corpora, then a short run each"
ctest --test-dir build-fuzz --output-on-failure -j 2
echo "== unit tests under AddressSanitizer and UBSan"
ctest --test-dir build-asan --output-on-failure -E '^e2e_' -j 2
echo "== unit tests where threads meet, under ThreadSanitizer"
# The task pool, the session jar and its file, the API bridge and the session's lifecycle
# (its concurrency test among them), the hand-off's redemption, the notification watcher and
# the update check and install.
# A report makes the binary exit non-zero.
build-tsan/tests/zelko_unit_tests --gtest_brief=1 --gtest_filter='TaskPool*:SessionJar*:SessionPersist*:NativeApi*:SessionLifecycle*:PasskeyHandoff*:NotifyWatch*:RaiseNotification*:NotificationClick*:PendingNavigation*:CurlHttp*:TransferStop*:Update*'
echo "== all tests"
ctest --test-dir build --output-on-failure -j 2
echo "== release packages: built, then checked (as root: installed and removed again)"
bash scripts/package.sh
/usr/bin/python3 tests/package/test_package.py
