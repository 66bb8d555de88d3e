#!/usr/bin/env bash
# Runs kardo --fast on the demo library with a few scenarios at a base revision and at
# a later one (or the working tree), and compares what came out byte for byte: the
# console transcript, the exit status, the event log (--events), the decoder's WAV
# file (--wav), the pin trace (--trace) and the changer's state file. For changes that
# must not change behaviour.
#   scripts/compare-runs.sh [BASE_REV [HEAD_REV]]
# BASE_REV defaults to where this branch leaves main, HEAD_REV to the working tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base_rev=$(git rev-parse --verify "${1:-$(git merge-base HEAD main)}^{commit}")
work=$root/build/compare
mkdir -p "$work"

build() {  # build SRC_DIR BUILD_DIR
  cmake -G Ninja -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Debug -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF >/dev/null
  ninja -C "$2" kardo demo_library >/dev/null
}

checkout() {  # checkout SIDE REV: the revision's tree in $work/SIDE-src, built in $work/SIDE
  if [ "$(cat "$work/$1.rev" 2>/dev/null)" != "$2" ]; then
    rm -rf "$work/$1-src" "$work/$1"
    mkdir -p "$work/$1-src"
    git archive "$2" | tar -x -C "$work/$1-src"
  fi
  build "$work/$1-src" "$work/$1"
  echo "$2" > "$work/$1.rev"
}

checkout base "$base_rev"
if [ -n "${2:-}" ]; then
  head_rev=$(git rev-parse --verify "$2^{commit}")
  checkout head "$head_rev"
  head_name=$(git rev-parse --short "$head_rev")
else
  rm -f "$work/head.rev"
  build "$root" "$work/head"
  head_name="the working tree"
fi

# One library for both sides: the base's, so that only the program and board differ.
lib=$work/base/demo
scripts=$work/scripts
mkdir -p "$scripts"
printf '0.2 key z\n2.5 key x\n' > "$scripts/keys.txt"
printf '1.5 fault decoder-reset\n4 key q\n' > "$scripts/faults.txt"
printf '2.2 power off\n' > "$scripts/power-off.txt"
printf '3 type q\r\n' > "$scripts/typed.txt"
# The radio at work over the changer link, every one of its requests.
printf '%s\n' '0.5 radio track 3' '2 radio disc 2' '3.5 radio next' '4.5 radio random on' \
  '5.5 radio deselect' '6.5 radio select' '7 radio reg 13 2' '8 radio random off' '9.5 key q' > "$scripts/radio.txt"
# The phone's accessory menu, a pick in it, and the phone going silent.
printf '%s\n' '1 phone open' '1.5 phone select 1' '2.5 phone open' '3 phone select 2' '4 phone select 0' \
  '5 fault phone silent' '6 fault changer noisy' '7 fault changer ok' '8 key q' > "$scripts/phone.txt"
runs=(
  "keys|--script $scripts/keys.txt"
  "faults|--script $scripts/faults.txt"
  "power-off|--script $scripts/power-off.txt"
  "bus-log|--script $scripts/power-off.txt --serial0 none -- -l"
  "typed|--script $scripts/typed.txt --heap-kb 64"
  "radio|--script $scripts/radio.txt --changer-log"
  "phone|--script $scripts/phone.txt --serial0 phone --changer-log"
)

status=0
declare -A every
for side in base head; do
  rm -rf "$work/out-$side"
  mkdir -p "$work/out-$side"
  # Every pass's status line, as a revision from before the option wrote them anyway.
  every[$side]=""
  # The help text whole first: grep -q would stop reading at its match, and the program's
  # end by SIGPIPE would fail the pipe now and then.
  help=$("$work/$side/kardo" --help)
  if grep -q -- --every-status <<< "$help"; then every[$side]=--every-status; fi
done
for run in "${runs[@]}"; do
  name=${run%%|*}
  read -r -a args <<< "${run#*|}"
  for side in base head; do
    out=$work/out-$side/$name
    set +e
    # A bound on every run: a scenario the player outlives ends at the time limit.
    # One path for both sides' state file: the event log names it.
    rm -f "$work/run.state"
    "$work/$side/kardo" --fast ${every[$side]} --max-seconds 30 --drive-b "$lib/tables" --drive-c "$lib/music" \
      --events "$out.events" --wav "$out.wav" --trace "$out.vcd" --changer-state "$work/run.state" \
      "${args[@]}" > "$out.console" 2> "$out.stderr"
    echo $? > "$out.status"
    mv "$work/run.state" "$out.state" 2>/dev/null || : > "$out.state"
    set -e
  done
  for kind in console stderr status events wav vcd state; do
    if ! cmp -s "$work/out-base/$name.$kind" "$work/out-head/$name.$kind"; then
      echo "DIFFERS: $name.$kind (see $work/out-base and $work/out-head)"
      status=1
    fi
  done
  printf '%-10s exit %s, %s console bytes, %s event lines, %s WAV bytes\n' "$name" \
    "$(cat "$work/out-head/$name.status")" "$(wc -c < "$work/out-head/$name.console")" \
    "$(wc -l < "$work/out-head/$name.events")" "$(wc -c < "$work/out-head/$name.wav")"
done
[ $status -eq 0 ] && echo "identical: $(git rev-parse --short "$base_rev") and $head_name"
exit $status
