#!/usr/bin/env bash
# Line and branch coverage of the firmware (src/, the binding with it) and of the board
# (board/) under the whole test suite: clang's source-based coverage, read by llvm-cov.
# A tool for finding the paths no test takes, not a gate: nothing here passes or fails
# on a figure, and CI does not run it.
#
#   scripts/coverage.sh          builds build/coverage-build (Debug, clang, instrumented),
#                                runs every test there, and writes the report
#
# The report: build/coverage/index.html (each file's lines and branches, counts at every
# line), build/coverage/summary.txt (every file's figures) and, on standard output, the
# figures of each folder and the least covered files of src/ and board/. Processes that
# end by a signal or by _exit (a few tests kill the player on purpose) leave no counts,
# and the test that caps the player's file size (KardoCli.AFileCutShortIsSaidOnStandardError)
# fails here: its counts do not fit under the cap.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
# llvm-cov and llvm-profdata: Debian's llvm, which only this script needs.
scripts/deps.sh llvm

build=$root/build/coverage-build
out=$root/build/coverage
profiles=$build/profiles
jobs=${JOBS:-$(nproc)}

# The board's and the host's headers are reached through links in the build (each
# library's include folder): counted under their own paths.
flags="-fprofile-instr-generate -fcoverage-mapping -fcoverage-prefix-map=$build/include/board/board=$root/board"
flags+=" -fcoverage-prefix-map=$build/include/host/host=$root/host"
cmake -G Ninja -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DKARDO_SANITIZE=OFF -DKARDO_TSAN=OFF \
  -DKARDO_BENCH=OFF >/dev/null
ninja -C "$build" -j "$jobs"

# Every process of the suite (the tests, and the players and tools they start) leaves
# its counts in a file of its own; merged, they are the suite's.
rm -rf "$profiles"
mkdir -p "$profiles"
status=0
(cd "$build" && LLVM_PROFILE_FILE="$profiles/%p.profraw" ctest -j "$jobs" --output-on-failure) >"$build/ctest.log" 2>&1 ||
  status=$?
tail -n 3 "$build/ctest.log"
[ "$status" -eq 0 ] || echo "coverage.sh: some tests failed (see $build/ctest.log); the figures are of the run as it went"

find "$profiles" -name '*.profraw' -size +0 -print0 |
  xargs -0 llvm-profdata merge -sparse --failure-mode=all -o "$build/suite.profdata" 2>"$build/merge.log" ||
  { cat "$build/merge.log"; exit 1; }
rm -rf "$profiles"

# The programs whose code was counted: every executable of the build that carries a
# coverage map.
objects=()
while IFS= read -r f; do
  # The section list whole first: with pipefail, grep -q's early end could fail readelf.
  if grep -q __llvm_covmap <<< "$(readelf -S "$f" 2>/dev/null)"; then
    [ ${#objects[@]} -eq 0 ] && objects+=("$f") || objects+=(-object "$f")
  fi
done < <(find "$build" -type f -perm -u+x ! -name '*.so' ! -path "$profiles/*" ! -path '*/CMakeFiles/*' | sort)

sources=("$root/src" "$root/board")
args=(-instr-profile "$build/suite.profdata" "${objects[@]}")
rm -rf "$out"
# llvm-cov warns of "mismatched data" for every inline function that a program leaves
# out: its counts are another program's, and stand.
llvm-cov show "${args[@]}" -format=html -show-branches=count -show-line-counts-or-regions \
  -project-title=KARDO -output-dir "$out" "${sources[@]}" 2>"$build/llvm-cov.log"
llvm-cov report "${args[@]}" -show-region-summary=false -show-instantiation-summary=false "${sources[@]}" \
  >"$out/summary.txt" 2>>"$build/llvm-cov.log"

# summary.txt: file, functions, missed, executed %, lines, missed, cover %, branches,
# missed, cover %. As "file lines missed branches missed", paths from the root:
awk -v root="$root/" 'NF == 10 && $1 ~ /\.(cpp|h)$/ {
  f = index($1, root) == 1 ? substr($1, length(root) + 1) : $1; print f, $5, $6, $8, $9 }' \
  "$out/summary.txt" >"$build/files.txt"
pct() { awk -v c="$1" -v n="$2" 'BEGIN { if (n) printf "%5.1f %%", 100 * c / n; else printf "    -  " }'; }
row() {  # row NAME LINES MISSED BRANCHES MISSED
  printf '%-34s %6d of %-6d %s   %6d of %-6d %s\n' "$1" $(($2 - $3)) "$2" "$(pct $(($2 - $3)) "$2")" \
    $(($4 - $5)) "$4" "$(pct $(($4 - $5)) "$4")"
}
printf '%-34s %-24s   %s\n' folder "lines covered" "branches covered"
# Each file's folder, then the whole of src/ and of board/.
awk '{ d = $1; sub("/[^/]*$", "/", d); split($1, p, "/")
       print d, $2, $3, $4, $5; print "~" p[1] "/", $2, $3, $4, $5 }' "$build/files.txt" |
  awk '{ L[$1] += $2; LM[$1] += $3; B[$1] += $4; BM[$1] += $5 }
       END { for (k in L) print k, L[k], LM[k], B[k], BM[k] }' | sort >"$build/folders.txt"
while read -r d l lm b bm; do
  [ "$l" -eq 0 ] || row "${d/#\~/all of }" "$l" "$lm" "$b" "$bm"
done <"$build/folders.txt"
# The least covered files, by their share of lines covered; a file of a few lines (an
# inline function or two) would say little, so only those of 20 or more.
for top in src board; do
  echo
  echo "least covered in $top/ (files of 20 lines or more)"
  awk -v t="$top/" 'index($1, t) == 1 && $2 >= 20 { printf "%.6f %s %s %s %s %s\n", ($2 - $3) / $2, $1, $2, $3, $4, $5 }' \
    "$build/files.txt" | sort -g | head -n 5 | while read -r _ f l lm b bm; do row "  $f" "$l" "$lm" "$b" "$bm"; done
done
echo
echo "report: $out/index.html (every file: $out/summary.txt)"
