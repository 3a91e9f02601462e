#!/usr/bin/env bash
# Sets up a fresh machine, builds everything (Linux, test build, Windows) and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j2
cd build
ctest --output-on-failure -j2 "$@"
