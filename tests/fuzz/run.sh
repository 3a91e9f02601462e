#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan and UBSan, libFuzzer) in build-fuzz,
# replays every kept regression input and seed, then fuzzes each target for a
# bounded time, printing its execution count.
#
#   tests/fuzz/run.sh                    # CI: 15 s a target
#   tests/fuzz/run.sh --long             # 600 s a target
#   FUZZ_SECONDS=60 tests/fuzz/run.sh challenge transfer
#   tests/fuzz/run.sh --long --doc docs/reliability-fuzz.md   # also writes the table
#   FUZZ_BUILD=<dir>                     # another build folder than build-fuzz
#
# A finding stops with the input libFuzzer saved (build-fuzz/findings/); once
# fixed, copy that input into tests/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${FUZZ_SECONDS:-15}
doc=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) seconds=${FUZZ_SECONDS:-600} ;;
    --seconds) seconds=$2; shift ;;
    --doc) doc=$2; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do
    t=$(basename "$f" .cpp)
    targets+=("${t#fuzz_}")
  done
fi

build=${FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DVEK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null
mkdir -p "$build/findings" "$build/logs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
passed=0
failed=0
rows=()
for t in "${targets[@]}"; do
  exe=$build/fuzz_$t
  seeds=$root/tests/fuzz/corpus/$t
  regressions=$root/tests/fuzz/regressions/$t
  log=$build/logs/$t.log

  # the kept inputs, replayed as they are
  kept=()
  for d in "$regressions" "$seeds"; do
    [ -d "$d" ] && for f in "$d"/*; do [ -f "$f" ] && kept+=("$f"); done
  done
  if ! "$exe" "${kept[@]}" >"$log" 2>&1; then
    echo "fuzz $t: a kept input fails (log: $log)"
    tail -n 30 "$log"
    failed=$((failed + 1))
    continue
  fi

  # new inputs go to the work corpus, the seeds are only read
  work=$build/corpus/$t
  mkdir -p "$work"
  start=$(date +%s)
  status=0
  "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$build/findings/$t-" "$work" "$seeds" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    findings=0
    passed=$((passed + 1))
  else
    findings=1
    failed=$((failed + 1))
  fi
  echo "fuzz $t: ${runs:-?} executions in ${elapsed} s, ${#kept[@]} kept inputs, corpus $corpus, findings $findings"
  if [ "$status" -ne 0 ]; then
    grep -E "SUMMARY|fuzz check failed|Test unit written" "$log" || tail -n 30 "$log"
  fi
  rows+=("| \`$t\` | ${#kept[@]} kept inputs replayed; ${runs:-?} executions, corpus $corpus | ${elapsed} s | $findings | \`FUZZ_SECONDS=$seconds tests/fuzz/run.sh $t\` |")
done

if [ -n "$doc" ]; then
  {
    echo "### Fuzzing ($(date -u +%Y-%m-%d), $seconds s a target)"
    echo
    echo "libFuzzer under ASan and UBSan; each run first replays the kept inputs (seeds and regressions)."
    echo "CI runs \`tests/fuzz/run.sh\` (15 s a target); \`FUZZ_SECONDS=$seconds tests/fuzz/run.sh --doc $doc\` rewrites this table."
    echo
    echo "| target | inputs / executions | time | findings | command |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
  } | python3 "$root/tools/doc_section.py" "$doc" "fuzz-${seconds}s"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
