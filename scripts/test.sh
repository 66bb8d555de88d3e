#!/usr/bin/env bash
# Sets everything up, then builds the whole suite four ways and runs it each time:
# Debug with AddressSanitizer and UndefinedBehaviorSanitizer (build/test), Release with
# assertions on (build/test-release), Debug under ThreadSanitizer, for the decoder's
# output thread (build/test-tsan), and the Release build with assertions by clang, the
# benchmarks too (build/test-clang); then the sources' layout (scripts/format.sh) and
# clang-tidy over them (scripts/tidy.sh, build/tidy) and a short run of each fuzz target (clang and libFuzzer: the "fuzz"
# preset, build/fuzz). `scripts/test.sh asan` (or release, tsan, clang, tidy, fuzz, or
# any of them) builds and runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan release tsan clang tidy fuzz)
for kind in "${kinds[@]}"; do
  case $kind in
    asan) dir=build/test; flags=(-DCMAKE_BUILD_TYPE=Debug -DKARDO_SANITIZE=ON -DKARDO_TSAN=OFF) ;;
    # Release's optimisation without its NDEBUG: the assertions and the schedule's checks stay.
    release) dir=build/test-release
      flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O3 -DCMAKE_C_FLAGS_RELEASE=-O3 -DKARDO_BENCH=OFF) ;;
    tsan) dir=build/test-tsan; flags=(-DCMAKE_BUILD_TYPE=Debug -DKARDO_SANITIZE=OFF -DKARDO_TSAN=ON -DKARDO_BENCH=OFF) ;;
    # GCC's warnings are not clang's, nor its optimiser's reading of the code.
    clang) dir=build/test-clang
      flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CXX_FLAGS_RELEASE=-O3 -DCMAKE_C_FLAGS_RELEASE=-O3 -DKARDO_SANITIZE=OFF -DKARDO_TSAN=OFF) ;;
    tidy)
      echo "== layout and tidy (build/tidy)"
      scripts/format.sh --check
      scripts/tidy.sh
      continue ;;
    fuzz)
      echo "== fuzz (build/fuzz)"
      cmake --preset fuzz >/dev/null
      cmake --build --preset fuzz --target fuzz_targets
      ctest --preset fuzz
      continue ;;
    *) echo "test.sh: no build called $kind (asan, release, tsan, clang, tidy, fuzz)" >&2; exit 2 ;;
  esac
  echo "== $kind ($dir)"
  [ "$kind" != tsan ] || export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
  cmake -G Ninja -S . -B "$dir" "${flags[@]}" >/dev/null
  ninja -C "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
done
