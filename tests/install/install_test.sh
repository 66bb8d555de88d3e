#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, and plays the
# demo library from there with the build tree's demo hidden: the installed kardo must
# find everything under its own prefix.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
# Moved after the install: the demo is found from the executable's place, not from a path
# compiled in.
mv "$work/installed" "$work/moved"
p=$work/moved

for f in bin/kardo bin/kardo-mkdb share/kardo/demo/tables/DIRS.DB share/kardo/demo/tables/FILES2.DB \
         share/doc/kardo/README.md share/doc/kardo/tools/mkdb/README.md share/doc/kardo/docs/panel.png \
         share/man/man1/kardo.1 share/man/man1/kardo-mkdb.1; do
  [ -f "$p/$f" ] || fail "$f is not installed"
done
[ -n "$(find "$p/share/kardo/demo/music" -name '*.mp3' -print -quit)" ] || fail "no demo music installed"
[ -z "$(find "$p" -name .generated)" ] || fail "the build's stamp file was installed"
! grep -qaF "$build/demo" "$p/bin/kardo" || fail "bin/kardo names the build tree's demo"

"$p/bin/kardo" --help >"$work/help.txt"
grep -qF -- "$p/share/kardo/demo/tables" "$work/help.txt" || fail "--help shows another default drive B: $(grep -- --drive-b "$work/help.txt")"
"$p/bin/kardo-mkdb" --check "$p/share/kardo/demo/tables" >/dev/null || fail "the installed tables fail the check"

printf '0.5 key z\n1 type "5\\r"\n2 key q\n' >"$work/play.scenario"
run=("$p/bin/kardo" --fast --script "$work/play.scenario")
# The build tree's demo hidden under an empty folder, in a mount namespace of this run's
# own, where the system allows one; elsewhere the grep above proves the binary cannot
# know the build tree.
if [ -d "$build/demo" ] && unshare --mount true 2>/dev/null; then
  echo "hiding $build/demo"
  unshare --mount sh -c 'mount -t tmpfs none "$0" && exec "$@"' "$build/demo" "${run[@]}" >"$work/out.txt"
else
  echo "no mount namespace here: the build tree's demo stays in place"
  "${run[@]}" >"$work/out.txt"
fi
grep -q "^Starting track 5: " "$work/out.txt" || fail "track 5 did not start: $(head -c 2000 "$work/out.txt")"
grep -q "^KARDO.EXE finished.$" "$work/out.txt" || fail "the run did not end: $(tail -c 2000 "$work/out.txt")"

# Without a demo library and without drives: one line, status 2.
rm -r "$p/share/kardo/demo"
set +e
"$p/bin/kardo" --fast --script "$work/play.scenario" >"$work/none.out" 2>"$work/none.err"
status=$?
set -e
[ "$status" -eq 2 ] || fail "no demo library: status $status"
grep -q "^kardo: no demo library beside this kardo" "$work/none.err" || fail "no demo library: $(cat "$work/none.err")"
