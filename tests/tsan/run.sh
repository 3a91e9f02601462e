#!/usr/bin/env bash
# ThreadSanitizer: builds the test build and the unit tests with
# -fsanitize=thread in build-tsan, then runs the unit tests and the
# whole-program flows that start threads (tests/CMakeLists.txt lists them);
# any report fails the run.
#
#   tests/tsan/run.sh                        # what CI runs
#   tests/tsan/run.sh -R tsan.web_flows      # other arguments go to ctest
#   tests/tsan/run.sh --doc docs/reliability-fuzz.md   # also writes the table
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
doc=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --doc) doc=$2; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
doc_named=$doc
case "$doc" in
  ""|/*) ;;
  *) doc=$root/$doc ;;
esac
start=$(date +%s)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVEK_WINDOWS=OFF -DVEK_SANITIZERS=thread >/dev/null
cmake --build build-tsan -j2 --target unit_tests rescuewiz-test flashwiz-test vekdevice vekimage
built=$(date +%s)
echo "tsan: build $((built - start)) s"
cd build-tsan
rm -rf tsan-reports
status=0
ctest --output-on-failure -j2 "${args[@]}" | tee ctest.log || status=${PIPESTATUS[0]}

if [ -n "$doc" ]; then
  reports=$(find tsan-reports -type f 2>/dev/null | wc -l)
  {
    echo "### ThreadSanitizer ($(date -u +%Y-%m-%d))"
    echo
    echo "The test build and unit tests with \`-fsanitize=thread\` (g++); the build took $((built - start)) s in this run; reports: $reports."
    echo "CI runs \`tests/tsan/run.sh\`; \`tests/tsan/run.sh --doc $doc_named\` rewrites this table."
    echo
    echo "| run | what | time | findings | command |"
    echo "|---|---|---|---|---|"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \(tsan\.[a-z_]*\) *\.* *\**\([A-Za-z]*\) *\([0-9.]*\) sec$/\1 \2 \3/p' ctest.log |
      while read -r name result seconds; do
        what=$(ctest -N -V -R "^$name\$" | sed -n 's/^ *[0-9]*: Test command: //p' |
               sed "s|$root/||g; s|^[^ ]*python3 |python3 |; s|\"||g")
        [ "$name" = tsan.reports ] && what="any report in build-tsan/tsan-reports fails it"
        [ "$result" = Passed ] && findings=0 || findings="failed"
        echo "| \`$name\` | \`$what\` | $seconds s | $findings | \`tests/tsan/run.sh -R $name\` |"
      done
  } | python3 "$root/tools/doc_section.py" "$doc" tsan
fi
exit "$status"
