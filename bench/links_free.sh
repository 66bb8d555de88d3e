#!/usr/bin/env bash
# The links experiment: how much of the time `kardo --fast` takes over a plain libmpg123
# decode goes to the two bit-banged links, the decoder's serial control interface (SCI)
# and the changer co-processor's software UART. Figures only; nothing in the player.
#
# The Release tree of the benchmarks (build/bench) builds, beside kardo, the links-free
# players bench/kardo-links-free-sci, -changer and -both (bench/links_free/): in them a
# decoder register read (SCI_DoReadReg) or a changer register read request
# (suart_Tx91RxChar) takes the register straight from the board and spends the virtual
# clocks its pin accesses spend, so the virtual run stays the same and only the host's
# work for that link goes. Each variant is first checked against kardo (console
# transcript, event log and WAV, byte for byte, of the benchmark's run and of one with
# the radio at work; the test suite checks a shorter run on every build), then timed by
# `bench_walltime --kardo`, the variants taking turns.
#
#   bench/links_free.sh               RUNS=5 rounds, a wall-time run of every variant in each
#   ONE_CORE=1 bench/links_free.sh    every process on processor 0 (bench_walltime --one-core)
#   CALLGRIND=1 bench/links_free.sh   also the instructions of 60 s of audio a variant
#   KBPS=128 bench/links_free.sh      the library at another bit rate (default 320)
#   WORK=DIR bench/links_free.sh      the logs in DIR (default build/bench/links-free)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
runs=${RUNS:-5}
one_core=${ONE_CORE:-}
callgrind=${CALLGRIND:-}
kbps=${KBPS:-320}
work=${WORK:-$build/links-free}
logs=$work/logs
rev=$(git -C "$root" rev-parse --short HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] || rev+=" with uncommitted changes"

rm -rf "$logs"
mkdir -p "$logs"
quiet() {  # the output of a step only when it fails
    "$@" >"$logs/step.txt" 2>&1 || { cat "$logs/step.txt"; return 1; }
}
quiet cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
quiet ninja -C "$build" kardo kardo-links-free-sci kardo-links-free-changer kardo-links-free-both \
    bench_walltime bench_library bench_decode

names=(none sci changer both)
labels=("none (the player as it is)" "the SCI" "the changer link" "both")
players=("$build/kardo" "$build/bench/kardo-links-free-sci" "$build/bench/kardo-links-free-changer"
         "$build/bench/kardo-links-free-both")
bench=$build/bench/bench_walltime

# The benchmark's library and run (bench_walltime): ten minutes, a key after the last
# track.
cache=$build/bench/cache
mapfile -t lib < <("$build/bench/bench_library" --cache "$cache" --kbps "$kbps" | tail -2)
music=${lib[0]} tables=${lib[1]}
echo "600.5 key q" >"$work/once.txt"
echo "60.5 key q" >"$work/60s.txt"
# And as bench_radio runs it: the radio sets registers 12 and 13 every second,
# some of the times inside a read, so the instant at which an answer takes its register
# is checked too.
for t in $(seq 1 600); do echo "$t radio disc 2"; done >"$work/radio.txt"
echo "601 power off" >>"$work/radio.txt"
run_kardo() {  # run_kardo VARIANT_INDEX SCRIPT OUT_PREFIX [more options]
    local i=$1 script=$2 out=$3
    shift 3
    "${players[$i]}" --fast --every-status --drive-b "$tables" --drive-c "$music" --script "$script" --wav "$out.wav" \
        --max-seconds 1200 "$@" >"$out.console"
}

# The same virtual run: every variant against kardo.
same=()
for i in "${!names[@]}"; do
    v=${names[$i]}
    run_kardo "$i" "$work/once.txt" "$logs/check-$v" --events "$logs/check-$v.events" 2>"$logs/check-$v.stderr"
    run_kardo "$i" "$work/radio.txt" "$logs/radio-$v" --events "$logs/radio-$v.events" --heap-kb 34 \
        2>"$logs/radio-$v.stderr"
    what=
    for run in check radio; do
        for f in console events wav; do
            cmp -s "$logs/$run-none.$f" "$logs/$run-$v.$f" || what+=" $run.$f"
        done
    done
    same+=("${what:+NO, differs:$what}")
    if [ -n "$what" ]; then echo "${labels[$i]}: NOT the same run, differs in:$what"; fi
    taken=$(sed -n 's/^kardo: links free: //p' "$logs/check-$v.stderr")
    [ -z "$taken" ] || echo "${labels[$i]}: taken from the board in the walltime run: $taken"
done

# The variants take turns, a run of each in every round, so that the machine's load
# weighs on all of them alike; each run is one of bench_walltime (a warm-up, then kardo
# and the plain decode).
echo
echo "== uptime before the timed runs: $(uptime)"
echo "== $runs rounds of bench_walltime --runs 1${one_core:+ --one-core} --kardo KARDO, the variants in turn"
for r in $(seq 1 "$runs"); do
    for i in "${!names[@]}"; do
        v=${names[$i]}
        "$bench" --runs 1 ${one_core:+--one-core} --kardo "${players[$i]}" --cache "$cache" --kbps "$kbps" \
            >"$logs/walltime-$v-$r.txt" 2>"$logs/walltime-$v-$r.err"
        # "  run 1: kardo W s (cpu C s, exit 0)   plain W s (cpu C s, exit 0)"
        sed -n 's/^  run 1: kardo \([0-9.]*\) s (cpu \([0-9.]*\) s, exit \([0-9]*\))   plain \([0-9.]*\) s (cpu \([0-9.]*\) s, exit \([0-9]*\)).*/\1 \2 \4 \5 \3 \6/p' \
            "$logs/walltime-$v-$r.txt" >>"$logs/runs-$v.txt"
        walltime_dir=$cache/walltime
        [ "$kbps" = 320 ] || walltime_dir+=$kbps
        tr '\r' '\n' <"$walltime_dir/kardo-console.txt" | grep -c '^ *[0-9]*k  ' >"$logs/passes-$v.txt" || true
        echo "  round $r, ${labels[$i]}: $(tail -1 "$logs/runs-$v.txt" |
            awk '{ printf "kardo %s s (cpu %s s, exit %s), plain %s s (cpu %s s, exit %s)", $1, $2, $5, $3, $4, $6 }')"
    done
done
echo "== uptime after the timed runs: $(uptime)"

if [ -n "$callgrind" ]; then
    for i in "${!names[@]}"; do
        v=${names[$i]}
        echo "callgrind, 60 s of audio: $v"
        valgrind --tool=callgrind --callgrind-out-file="$logs/callgrind-$v.out" \
            "${players[$i]}" --fast --drive-b "$tables" --drive-c "$music" --script "$work/60s.txt" \
            --wav "$logs/callgrind-$v.wav" >/dev/null 2>"$logs/callgrind-$v.err"
        # Self cost of libmpg123's functions: the decode a plain decoder does too.
        callgrind_annotate --threshold=100 "$logs/callgrind-$v.out" 2>/dev/null |
            awk '/libmpg123/ { gsub(",", "", $1); s += $1 } END { print s + 0 }' >"$logs/mpg123-$v.txt"
    done
    # The plain decode of the first track, the 60 s the player's run plays but its half
    # second of the second.
    valgrind --tool=callgrind --callgrind-out-file="$logs/callgrind-plain.out" \
        "$build/bench/bench_decode" "$logs/callgrind-plain.wav" "$music/t01.mp3" >/dev/null 2>"$logs/callgrind-plain.err"
    plain_ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$logs/callgrind-plain.err")
fi

mode=${one_core:+, every process on processor 0}
echo
echo "== Links free: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $rev, $kbps kbit/s, medians of $runs runs$mode"
echo
head="| links free | same run | passes | kardo wall | plain wall | wall ratio | kardo CPU | plain CPU | CPU ratio |"
rule="|---|---|---:|---:|---:|---:|---:|---:|---:|"
if [ -n "$callgrind" ]; then
    head+=" instructions, 60 s | of them libmpg123 | / plain decode |"
    rule+="---:|---:|---:|"
fi
echo "$head"
echo "$rule"
median() {  # median COLUMN FILE
    cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
bad=0
for i in "${!names[@]}"; do
    v=${names[$i]}
    kw=$(median 1 "$logs/runs-$v.txt") kc=$(median 2 "$logs/runs-$v.txt")
    pw=$(median 3 "$logs/runs-$v.txt") pc=$(median 4 "$logs/runs-$v.txt")
    bad=$((bad + $(awk '$5 != 0 || $6 != 0' "$logs/runs-$v.txt" | wc -l)))
    wr=$(awk -v a="$kw" -v b="$pw" 'BEGIN { printf "%.2f", a / b }')
    cr=$(awk -v a="$kc" -v b="$pc" 'BEGIN { printf "%.2f", a / b }')
    line="| ${labels[$i]} | ${same[$i]:-yes} | $(cat "$logs/passes-$v.txt") | $kw s | $pw s | $wr | $kc s | $pc s | $cr |"
    if [ -n "$callgrind" ]; then
        ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$logs/callgrind-$v.err")
        line+=" $(awk -v n="$ir" -v m="$(cat "$logs/mpg123-$v.txt")" -v p="$plain_ir" \
            'BEGIN { printf "%.0f M | %.0f M | %.2f", n / 1e6, m / 1e6, n / p }') |"
    fi
    echo "$line"
done
[ -z "$callgrind" ] || echo "(plain decode, callgrind, the first track: $(awk -v p="$plain_ir" 'BEGIN { printf "%.0f M", p / 1e6 }') instructions)"
echo
echo "Commands:"
echo "  $bench --runs 1${one_core:+ --one-core} --kardo KARDO --cache $cache --kbps $kbps, $runs rounds"
echo "  same run: KARDO --fast --drive-b $tables --drive-c $music --script once.txt (600.5 key q)" \
    "--wav W --max-seconds 1200 --events E; the same with --heap-kb 34 --script radio.txt" \
    "(radio disc 2 every second, power off at 601 s)"
[ -z "$callgrind" ] || echo "  valgrind --tool=callgrind KARDO --fast --drive-b $tables --drive-c $music" \
    "--script 60s.txt (60.5 key q) --wav W; valgrind --tool=callgrind $build/bench/bench_decode W $music/t01.mp3"
[ "$bad" -eq 0 ] || echo "$bad runs ended with a nonzero exit status: see $logs/runs-*.txt"
for s in "${same[@]}"; do
    [ -z "$s" ] || { echo "A variant did not make the same run: its figures do not compare."; exit 1; }
done
