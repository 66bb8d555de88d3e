#!/usr/bin/env bash
# Sets everything up, builds, and runs the player on the demo library in real time.
# What it plays goes to build/release/kardo-demo.wav (and to the sound card, where the
# machine has one). Arguments go to kardo (see `kardo --help`); keys on the terminal
# drive the player, and any key that is no command ends it between tracks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF >/dev/null
ninja -C build/release kardo demo_library >/dev/null
args=("$@")
wav=()
if [[ " ${args[*]-} " != *" --wav "* ]]; then
  wav=(--wav build/release/kardo-demo.wav)
  echo "demo: the decoder's output goes to build/release/kardo-demo.wav" >&2
fi
exec build/release/kardo "${wav[@]}" "${args[@]}"
