#!/usr/bin/env bash
# Installs the dependencies, builds with warnings as errors and runs the test
# suite; builds the Release configuration of the library and the example host
# (the optimiser warns about other things); then builds and runs the suite
# again under AddressSanitizer (with leak detection) and
# UndefinedBehaviorSanitizer; then runs every fuzzing harness for a short
# bounded time (FUZZ_SECONDS each, 30 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 4)
status=0

run_suite() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
}

# The library and the host only: what scripts/demo.sh and a packager build.
build_release() {
  rm -rf build-release
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_WERROR=ON \
    -DVELLUMARK_BUILD_TESTS=OFF -DVELLUMARK_BUILD_BENCH=OFF
  cmake --build build-release -j "$jobs" --target Vellumark vellumark-info
}

run_suite build
build_release || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DVELLUMARK_SANITIZE=ON

FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}" build-fuzz || status=1

exit $status
