#!/usr/bin/env bash
# Long fuzz runs: builds the "fuzz" preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each target with WORKERS processes of RUNS
# inputs each, sharing one corpus per target under build/fuzz/work/TARGET/.
#
#   scripts/fuzz.sh                      every target, 2 workers x 5,000,000 inputs
#   RUNS=100000 WORKERS=1 scripts/fuzz.sh tables script
#
# A finding is left as build/fuzz/work/TARGET/crash-* (or leak-, timeout-, oom-); its
# input goes into fuzz/corpus/TARGET/ as regression-NAME once mended, so that the test
# suite replays it. Prints inputs run and CPU seconds per target.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5000000}
WORKERS=${WORKERS:-2}
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd fuzz/corpus && ls))
status=0
printf '%-14s %12s %12s %s\n' target inputs cpu-seconds findings
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  mkdir -p "$work/corpus"
  pids=()
  for w in $(seq 1 "$WORKERS"); do
    build/fuzz/fuzz/fuzz_"$t" -runs="$RUNS" -max_len=16384 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" "fuzz/corpus/$t" >"$work/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  inputs=$(grep -h '^Done [0-9]* runs' "$work"/worker-*.log | awk '{s+=$2} END {print s+0}')
  secs=$(grep -h '^Done [0-9]* runs' "$work"/worker-*.log | awk '{s+=$5} END {print s+0}')
  findings=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' \
             -o -maxdepth 1 -name 'oom-*' | wc -l)
  printf '%-14s %12s %12s %s\n' "$t" "$inputs" "$secs" "$findings"
done
exit $status
