#!/usr/bin/env bash
# Long fuzz runs: builds the "fuzz" preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each named target (all by default) with WORKERS
# processes, sharing one corpus per target under build/fuzz/work/TARGET/. Each worker
# runs RUNS inputs, or for SECONDS seconds when SECONDS is set.
#
#   scripts/fuzz.sh                              every target, 2 workers x 5,000,000 inputs each
#   SECONDS_EACH=600 WORKERS=1 scripts/fuzz.sh tables bus_log
#
# Targets named together run one after the other. A finding is left as
# build/fuzz/work/TARGET/crash-* (or leak-, timeout-, oom-); once mended, its input goes
# into fuzz/corpus/TARGET/ as regression-NAME so that the test suite replays it. Prints
# the inputs run and the CPU seconds spent per target.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5000000}
WORKERS=${WORKERS:-2}
limit=(-runs="$RUNS")
[ -z "${SECONDS_EACH:-}" ] || limit=(-max_total_time="$SECONDS_EACH")
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd fuzz/corpus && ls))
status=0
printf '%-12s %12s %12s %s\n' target inputs cpu-seconds findings
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  mkdir -p "$work/corpus"
  rm -f "$work"/worker-*.log "$work"/worker-*.cpu
  pids=()
  for w in $(seq 1 "$WORKERS"); do
    ( TIMEFORMAT='%U %S'
      { time build/fuzz/fuzz/fuzz_"$t" "${limit[@]}" -max_len=16384 -timeout=60 -print_final_stats=1 \
          -artifact_prefix="$work/" "$work/corpus" "fuzz/corpus/$t" >"$work/worker-$w.log" 2>&1; } \
        2>"$work/worker-$w.cpu" ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  inputs=$(awk '/^stat::number_of_executed_units/ {s+=$2} END {print s+0}' "$work"/worker-*.log)
  secs=$(awk 'NF==2 {s+=$1+$2} END {printf "%.0f", s}' "$work"/worker-*.cpu)
  findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-12s %12s %12s %s\n' "$t" "$inputs" "$secs" "$findings"
done
exit $status
