#!/usr/bin/env bash
# Sets everything up, builds, and runs the player on the demo library.
# Arguments go to kardo (see `kardo --help`); keys on the terminal drive the player.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF >/dev/null
ninja -C build/release kardo demo_library >/dev/null
exec build/release/kardo "$@"
