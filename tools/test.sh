#!/usr/bin/env bash
# Sets up a fresh machine, builds everything (Linux, test build, Windows) and
# runs every test; then the fuzz targets for a bounded time (build-fuzz) and
# the ThreadSanitizer build's tests (build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j2
(cd build && ctest --output-on-failure -j2 "$@")
bash tests/fuzz/run.sh
bash tests/tsan/run.sh
