#!/usr/bin/env bash
# Builds the library and the example host, then shows the basic record of a
# bundled sample file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_BUILD_TESTS=OFF -DVELLUMARK_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 4)" --target vellumark-info >/dev/null
sample=${1:-tests/fixtures/sample.mp3}
./build-demo/examples/vellumark-info/vellumark-info --basic "$sample"
