#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as a fuzzing service's builder runs it (ClusterFuzzLite,
# OSS-Fuzz: clang, AddressSanitizer, libFuzzer), then finds in $OUT every fuzz target the
# build defines and every one fuzz/corpus has inputs for, each with its seed corpus and
# options, and runs each over its seeds.
#   fuzz/clusterfuzzlite_check.sh SOURCE_DIR WORK_DIR NAME...
# WORK_DIR keeps the build between runs (one run at a time); $OUT is new each time.
set -euo pipefail
src=$1 work=$2
shift 2
names=("$@")
for c in clang clang++; do
  command -v "$c" >/dev/null || { echo "no $c: the check needs it"; exit 1; }
done
mkdir -p "$work"
exec 9>"$work/.lock"
flock 9
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src" "$tmp/out"
ln -s "$src" "$tmp/src/kardo"

# The variables as the builder sets them for an AddressSanitizer build with libFuzzer.
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
env CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
    SANITIZER=address FUZZING_ENGINE=libfuzzer ARCHITECTURE=x86_64 FUZZING_LANGUAGE=c++ \
    SRC="$tmp/src" OUT="$tmp/out" WORK="$work" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    bash "$src/.clusterfuzzlite/build.sh" > "$tmp/build.log" 2>&1 || {
  tail -40 "$tmp/build.log"
  echo "FAIL: build.sh"
  exit 1
}

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
expected=$(printf '%s\n' "${names[@]}" $(cd "$src/fuzz/corpus" && ls) | sort -u)
for name in $expected; do
  t=$tmp/out/fuzz_$name
  [ -x "$t" ] || { fail "no fuzz_$name in \$OUT"; continue; }
  [ -f "$t.options" ] || fail "no fuzz_$name.options"
  zip=${t}_seed_corpus.zip
  if [ -d "$src/fuzz/corpus/$name" ]; then
    [ -f "$zip" ] || { fail "no fuzz_${name}_seed_corpus.zip"; continue; }
    mkdir -p "$tmp/seeds/$name"
    (cd "$tmp/seeds/$name" && cmake -E tar xf "$zip")
    diff -r "$src/fuzz/corpus/$name" "$tmp/seeds/$name" > /dev/null || fail "fuzz_${name}_seed_corpus.zip is not fuzz/corpus/$name"
    # Each seed once through the instrumented target.
    if ! (cd "$tmp" && ASAN_OPTIONS=detect_leaks=1 "$t" -runs=0 "$tmp/seeds/$name" > "$tmp/$name.log" 2>&1); then
      tail -20 "$tmp/$name.log"
      fail "fuzz_$name over its seeds"
    fi
    grep -q "INITED" "$tmp/$name.log" || fail "fuzz_$name is no libFuzzer target"
  fi
  echo "fuzz_$name: in \$OUT, $(ls "$tmp/seeds/$name" 2>/dev/null | wc -l) seeds run"
done
for t in "$tmp"/out/fuzz_*; do
  case $t in *.options | *_seed_corpus.zip) continue ;; esac
  echo "$expected" | grep -qx "$(basename "${t#*/fuzz_}")" || fail "$(basename "$t") in \$OUT is no known target"
done
[ $status -eq 0 ] && echo "every fuzz target in \$OUT"
exit $status
