#!/usr/bin/env bash
# Builds everything and runs every test: unit, conformance and end to end (under Xvfb with
# a private session bus), then the unit tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
bash scripts/build.sh build-asan -DZELKO_ASAN=ON -DZELKO_BUILD_BENCH=OFF
export NO_AT_BRIDGE=1
echo "== unit tests under AddressSanitizer and UBSan"
ctest --test-dir build-asan --output-on-failure -E '^e2e_' -j 2
echo "== all tests"
ctest --test-dir build --output-on-failure -j 2
