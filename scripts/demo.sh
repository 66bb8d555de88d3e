#!/usr/bin/env bash
# Sets everything up, builds, and runs the player on the demo library in real time.
# What it plays goes to build/release/kardo-demo.wav (and to the sound card, where the
# machine has one). Arguments go to kardo (see `kardo --help`); keys on the terminal
# drive the player. The build leaves build/release/kardo and build/release/kardo-mkdb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "demo: configuring the Release build in build/release" >&2
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF >/dev/null
echo "demo: building kardo, kardo-mkdb and the demo library (the first time takes a few minutes)" >&2
# Progress on standard error: standard output is the player's console.
ninja -C build/release kardo kardo-mkdb demo_library >&2
args=("$@")
wav=()
if [[ " ${args[*]-} " != *" --wav "* ]]; then
  wav=(--wav build/release/kardo-demo.wav)
  echo "demo: the decoder's output goes to build/release/kardo-demo.wav" >&2
fi
exec build/release/kardo "${wav[@]}" "${args[@]}"
