#!/usr/bin/env bash
# Sets everything up, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKARDO_SANITIZE=ON >/dev/null
ninja -C build/test
cd build/test
ctest --output-on-failure -j "$(nproc)"
