#!/usr/bin/env bash
# Builds everything and runs every test: unit, conformance and end to end (under Xvfb with
# a private session bus), the unit tests again under AddressSanitizer and UBSan, the threaded
# unit tests under ThreadSanitizer, a short run of each fuzz target, and the checks of the
# release packages. Each configuration builds only what it runs; the run ends with one line
# per stage and its wall time, also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_lines=()
stage_name=
stage_start=0
end_stage() {
  [ -n "$stage_name" ] || return 0
  stage_lines+=("$(printf '  %-38s %5d s  %s' "$stage_name" $((SECONDS - stage_start)) "$1")")
  stage_name=
}
stage() {
  end_stage ok
  stage_name=$1
  stage_start=$SECONDS
  echo "== $1"
}
report() {
  local status=$?
  end_stage "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (exit $status)")"
  echo "== stages (wall time)"
  printf '%s\n' "${stage_lines[@]}"
  printf '  %-38s %5d s\n' total "$SECONDS"
}
trap report EXIT

configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }

stage "packages the build needs"
bash scripts/install-deps.sh

stage "build: everything"
# The end-to-end tests drive the app through WebDriver: only test builds carry automation.
# Line tables only (-g1), as in the sanitizer builds: all a failing test's stack needs, an
# eighth less compile time than -g, and an executable a quarter the size for the update
# tests to pack, serve and unpack. The release build keeps full debug information. The
# benchmarks are not run here (bench/README.md builds them in a folder of their own).
configure build -DZELKO_AUTOMATION=ON -DZELKO_BUILD_BENCH=OFF \
  '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG'
ninja -C build

stage "build: AddressSanitizer tests"
# Sanitizer builds compile only the programs they run; the header check and the benchmarks
# are the plain build's.
configure build-asan -DZELKO_ASAN=ON -DZELKO_AUTOMATION=ON -DZELKO_BUILD_BENCH=OFF \
  -DZELKO_HEADER_CHECK=OFF
ninja -C build-asan zelko_tests

stage "build: ThreadSanitizer tests"
configure build-tsan -DZELKO_TSAN=ON -DZELKO_AUTOMATION=ON -DZELKO_BUILD_BENCH=OFF \
  -DZELKO_HEADER_CHECK=OFF
# Its program holds only the files of the suites its run filters (tests/CMakeLists.txt).
ninja -C build-tsan zelko_tsan_unit_tests

stage "build: fuzz targets"
# The fuzz targets need clang with libc++ (libstdc++ 12 hides std::expected from clang 16).
configure build-fuzz -DZELKO_FUZZ=ON -DZELKO_BUILD_APP=OFF -DZELKO_BUILD_TESTS=OFF \
  -DZELKO_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++
ninja -C build-fuzz

export NO_AT_BRIDGE=1
stage "fuzz targets: corpora and short runs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"

stage "unit tests: AddressSanitizer, UBSan"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -E '^e2e_' -j "$jobs"

stage "unit tests: ThreadSanitizer"
# The task pool, the session jar and its file, the API bridge and the session's lifecycle
# (its concurrency test among them), the hand-off's redemption, the notification watcher and
# the update check and install.
tsan_filter='TaskPool*:SessionJar*:SessionPersist*:NativeApi*:SessionLifecycle*:PasskeyHandoff*:NotifyWatch*:RaiseNotification*:NotificationClick*:PendingNavigation*:*CurlHttp*:TransferStop*:Update*'
# The program is built from a list of files: it must hold every test the filter selects in
# the full unit-test program, or a suite whose file is not listed would drop out unseen.
listed() { "$1" --gtest_list_tests --gtest_filter="$tsan_filter" | grep -c '^  '; }
want=$(listed build/tests/zelko_unit_tests)
got=$(listed build-tsan/tests/zelko_tsan_unit_tests)
if [ "$got" -ne "$want" ]; then
  echo "the ThreadSanitizer program has $got of the filter's $want tests: add the missing" \
    "suites' files to ZELKO_TSAN_UNIT_TESTS in tests/CMakeLists.txt" >&2
  exit 1
fi
echo "$got tests"
# A report makes the binary exit non-zero.
build-tsan/tests/zelko_tsan_unit_tests --gtest_brief=1 --gtest_filter="$tsan_filter"

stage "all tests: unit, conformance, e2e"
# Twice the cores: the end-to-end files spend most of their time waiting on the app; the
# longest of them start first (their COST).
ctest --test-dir build --output-on-failure -j $((jobs * 2))

stage "release packages: built and checked"
# As root the packages are also installed and removed again.
bash scripts/package.sh
/usr/bin/python3 tests/package/test_package.py
