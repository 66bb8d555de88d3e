#!/usr/bin/env bash
# The C++ sources' layout, by clang-format and the repository's .clang-format.
#
#   scripts/format.sh [--check] [PATH...]   says which files clang-format would change, and
#                                           how many of their lines; status 1 if any would
#   scripts/format.sh --apply [PATH...]     rewrites those files in place
#
# PATH: files or folders of the repository (default: all of it); only the sources git
# tracks are taken. clang-format is Debian's (installed by
# scripts/deps.sh when missing); CLANG_FORMAT names another, whose layout may differ.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=check
paths=()
for a in "$@"; do
  case $a in
    --check) mode=check ;;
    --apply) mode=apply ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "format.sh: unknown option $a (--check, --apply)" >&2; exit 2 ;;
    *) paths+=("$a") ;;
  esac
done
[ ${#paths[@]} -gt 0 ] || paths=(.)

cf=${CLANG_FORMAT:-clang-format}
if ! command -v "$cf" >/dev/null; then
  if [ -n "${CLANG_FORMAT:-}" ]; then echo "format.sh: no $cf" >&2; exit 2; fi
  scripts/deps.sh clang-format
fi

mapfile -t files < <(git ls-files -- "${paths[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no C++ sources in ${paths[*]}" >&2
  exit 2
fi

changed=0 lines=0
for f in "${files[@]}"; do
  # Lines of the file that the layout would replace or remove.
  n=$("$cf" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
  [ "$n" -gt 0 ] || continue
  changed=$((changed + 1)) lines=$((lines + n))
  if [ "$mode" = apply ]; then
    "$cf" --style=file -i "$f"
  else
    echo "$f: $n line$([ "$n" -eq 1 ] || echo s)"
  fi
done

if [ "$mode" = apply ]; then
  echo "format.sh: rewrote $changed of ${#files[@]} files ($lines lines)"
elif [ "$changed" -gt 0 ]; then
  echo "format.sh: $changed of ${#files[@]} files, $lines lines, are not laid out as .clang-format says" \
    "(scripts/format.sh --apply rewrites them)"
  exit 1
fi
