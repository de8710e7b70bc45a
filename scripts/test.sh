#!/usr/bin/env bash
# Sets up a fresh machine, builds the project (plain and sanitizer builds) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh --asan

jobs="${VELMO_JOBS:-$(nproc)}"
echo "== tests (build/)"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ---- Windows stage: the module and the tests cross-built with MinGW-w64, run under Wine.
echo "== Windows build and tests under Wine (build-win/)"
scripts/bootstrap.sh --deps --windows
scripts/build-windows.sh --test
