#!/usr/bin/env bash
# ThreadSanitizer: builds the test build and the unit tests with
# -fsanitize=thread in build-tsan, then runs the unit tests and the
# whole-program flows that start threads (tests/CMakeLists.txt lists them);
# any report fails the run. Arguments go to ctest, e.g. -R tsan.web_flows.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVEK_WINDOWS=OFF -DVEK_SANITIZERS=thread >/dev/null
cmake --build build-tsan -j2 --target unit_tests rescuewiz-test flashwiz-test vekdevice vekimage
cd build-tsan
rm -rf tsan-reports
ctest --output-on-failure -j2 "$@"
