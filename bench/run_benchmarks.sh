#!/usr/bin/env bash
# Builds the Release tree and prints every benchmark's figures, then one summary
# table with the commands behind it. Figures only: nothing here passes or fails.
#
#   bench/run_benchmarks.sh            (RUNS=5 wall-time runs, CPU_SECONDS=20, CPU_RUNS=3, SOAK_HOURS=8)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
runs=${RUNS:-5}
cpu_seconds=${CPU_SECONDS:-20}
cpu_runs=${CPU_RUNS:-3}
soak_hours=${SOAK_HOURS:-8}

cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build"

logs=$build/bench/logs
mkdir -p "$logs"
cmds=()
step() {
    local name=$1
    shift
    cmds+=("$*")
    echo
    echo "== $*"
    "$@" | tee "$logs/$name.txt" | grep -v '^summary|\|^command|'
}

step navigation "$build/bench/bench_navigation"
step gaps "$build/bench/bench_gaps"
step walltime "$build/bench/bench_walltime" --runs "$runs"
step walltime1 "$build/bench/bench_walltime" --runs "$runs" --one-core
step walltime128 "$build/bench/bench_walltime" --runs "$runs" --kbps 128
step walltime128_1 "$build/bench/bench_walltime" --runs "$runs" --kbps 128 --one-core
# The SCI's floor for as many passes as that run made (one status line each).
passes=$(tr '\r' '\n' <"$build/bench/cache/walltime/kardo-console.txt" | grep -c '^ *[0-9]*k  ' || true)
step scifloor "$build/bench/bench_sci_floor" --passes "${passes:-75000}" --runs "$runs"
step cpu "$build/bench/bench_cpu" --seconds "$cpu_seconds" --cpu-runs "$cpu_runs"
step changer "$build/bench/bench_changer"
step changerpass "$build/bench/bench_changer_pass" --runs "$runs"
step changerpass1 "$build/bench/bench_changer_pass" --runs "$runs" --one-core
step radio "$build/bench/bench_radio" --runs "$runs"
step radio1 "$build/bench/bench_radio" --runs "$runs" --one-core
step soak "$build/bench/bench_soak" --hours "$soak_hours"
step window "$build/bench/bench_changer_window"
step noise "$build/bench/bench_changer_noise"

echo
echo "== Summary ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(git -C "$root" rev-parse --short HEAD))"
{
    printf 'figure\tvalue\ttarget\n'
    # The navigation counts: per library and order, the table reads of one track change.
    awk '/ moves / {
            label = substr($0, 1, 28); sub(/ +$/, "", label)
            mode = substr($0, 30, 10); sub(/ +$/, "", mode)
            match($0, /file reads\/move max [0-9]+ mean [0-9.]+/); f = substr($0, RSTART + 16, RLENGTH - 16)
            match($0, /dir reads\/move max [0-9]+ mean [0-9.]+/); d = substr($0, RSTART + 15, RLENGTH - 15)
            printf "record reads per track change, %s, %s\tfiles %s, dirs %s\t\n", label, mode, f, d
         }' "$logs/navigation.txt"
    for f in navigation gaps walltime walltime1 walltime128 walltime128_1 scifloor cpu changer changerpass changerpass1 radio radio1 soak window noise; do
        grep '^summary|' "$logs/$f.txt" | cut -d'|' -f2- | tr '|' '\t'
    done
} | column -t -s $'\t'

echo
echo "Commands:"
for c in "${cmds[@]}"; do echo "  $c"; done
for f in gaps walltime walltime1 walltime128 walltime128_1 cpu changer changerpass changerpass1 radio radio1 soak window noise; do
    grep '^command|' "$logs/$f.txt" | cut -d'|' -f2- | sed 's/|/: /; s/^/  /'
done
