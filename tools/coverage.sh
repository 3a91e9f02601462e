#!/usr/bin/env bash
# Line and branch coverage of the program code and the platform layer: builds
# the test build and the unit tests with --coverage in build-coverage (no
# sanitizers, no Windows build), runs the unit and whole-program tests there
# and prints a table per folder; the HTML report goes to
# build-coverage/coverage/index.html. A command of its own, not part of CI.
#
#   tools/coverage.sh                    # everything but the suites below
#   tools/coverage.sh -R unit            # other arguments go to ctest
#
# Left out: the Wine suites and the Windows build's checks (no Windows build
# here), the reliability runs (long, and they add no path the flows miss) and
# the hardening check, which reads the shipped programs this build does not
# make.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-coverage
report=$build/coverage

if ! command -v gcovr >/dev/null; then
  echo "coverage: installing gcovr"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends gcovr >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# atomic counters: the programs count from several threads at once
flags="--coverage -fprofile-update=atomic"
start=$(date +%s)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVEK_WINDOWS=OFF -DVEK_SANITIZE=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=--coverage" "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j2 --target unit_tests rescuewiz-test flashwiz-test vekdevice vekimage vekicon
built=$(date +%s)
echo "coverage: build $((built - start)) s"

# counts from an earlier run would be added to this one's
find "$build" -name '*.gcda' -delete
status=0
(cd "$build" && nice ctest -j2 -E 'wine|reliability|windows_build|linux_hardening' "$@") || status=$?
echo "coverage: tests $(($(date +%s) - built)) s"

rm -rf "$report"
mkdir -p "$report"
nice gcovr -j 2 -r "$root" --object-directory "$build" "$build" \
  --filter '(shell|web|tftp|locate|flashwiz|platform/linux)/' --exclude-directories '.*/CMakeFiles/[0-9][^/]*$' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --json-summary "$report/summary.json" --html-details "$report/index.html" >/dev/null

python3 - "$report/summary.json" <<'EOF'
import json
import sys

FOLDERS = ("shell", "web", "tftp", "locate", "flashwiz", "platform/linux")
files = json.load(open(sys.argv[1]))["files"]
rows = []
for folder in FOLDERS + ("all",):
    mine = [f for f in files if folder == "all" or f["filename"].startswith(folder + "/")]
    lines = [sum(f[k] for f in mine) for k in ("line_covered", "line_total")]
    branches = [sum(f[k] for f in mine) for k in ("branch_covered", "branch_total")]
    cell = lambda c, t: "%5.1f%% (%d/%d)" % (100.0 * c / t, c, t) if t else "-"
    rows.append((folder + ("/" if folder != "all" else ""), cell(*lines), cell(*branches)))
print("| folder | lines | branches |")
print("|---|---|---|")
for r in rows:
    print("| %s | %s | %s |" % r)
EOF
echo "coverage: report in ${report#$root/}/index.html"
exit "$status"
