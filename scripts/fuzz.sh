#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs each for a
# bounded time; fails on any finding (crash, leak, hang, out of memory).
#   scripts/fuzz.sh [seconds per harness (30)] [build folder (build-fuzz)] [harness ...]
# A finding is kept as <build folder>/findings/<harness>/<kind>-<hash>: make it
# a fixture in tests/fixtures/hostile/ with a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
build=${2:-build-fuzz}
shift $(( $# > 2 ? 2 : $# ))
cc=clang cxx=clang++
command -v "$cc" > /dev/null || { cc=clang-14; cxx=clang++-14; }

mkdir -p "$build"
CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_FUZZ=ON \
    -DVELLUMARK_BUILD_TESTS=OFF -DVELLUMARK_BUILD_BENCH=OFF > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    for exe in "$build"/fuzz/fuzz_*; do
        [ -x "$exe" ] && harnesses+=("$(basename "$exe")")
    done
fi

seeds="$build/seeds"
rm -rf "$seeds"
bash fuzz/make-seeds.sh "$seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for harness in "${harnesses[@]}"; do
    corpus="$build/corpus/$harness"
    findings="$build/findings/$harness"
    mkdir -p "$corpus" "$findings"
    log="$build/findings/$harness.log"
    echo "fuzz: $harness for ${seconds}s"
    if "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$harness" > "$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $harness /" || true
    else
        status=1
        echo "fuzz: $harness found a fault; input kept in $findings/"
        tail -n 60 "$log"
    fi
done
exit $status
