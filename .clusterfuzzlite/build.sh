#!/bin/bash -eu
# The fuzz targets as ClusterFuzzLite and OSS-Fuzz build a project: in their image, with
# the compiler, flags and fuzzing engine of the environment ($CC, $CXX, $CFLAGS,
# $CXXFLAGS, $LIB_FUZZING_ENGINE), the sources in $SRC/kardo, the build in $WORK. Each
# target goes to $OUT with its seed corpus (NAME_seed_corpus.zip, the saved inputs of
# fuzz/corpus/NAME) and its options (NAME.options, as scripts/fuzz.sh runs them).
#
# The flags instrument the code (sanitizer, coverage); the project adds none of its own
# and does not stop at warnings, which another compiler may have more of.

src=$SRC/kardo
build=$WORK/kardo-build
# The targets link Debian's C++ libraries (TagLib), built against libstdc++: a libc++
# that the flags ask for could not link with them.
cxxflags=${CXXFLAGS//-stdlib=libc++/}

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake "${generator[@]}" -S "$src" -B "$build" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
  -DKARDO_FUZZ=ON -DKARDO_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" -DKARDO_SANITIZE=OFF -DKARDO_WERROR=OFF \
  -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF -DKARDO_DEMO=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

for bin in "$build"/fuzz/fuzz_*; do
  target=$(basename "$bin")
  case $target in *_replay) continue ;; esac
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  cp "$bin" "$OUT/$target"
  corpus=$src/fuzz/corpus/${target#fuzz_}
  if [ -d "$corpus" ]; then
    rm -f "$OUT/${target}_seed_corpus.zip"
    (cd "$corpus" && cmake -E tar cf "$OUT/${target}_seed_corpus.zip" --format=zip -- *)
  fi
  printf '[libfuzzer]\nmax_len = 16384\ntimeout = 60\n' > "$OUT/$target.options"
done
