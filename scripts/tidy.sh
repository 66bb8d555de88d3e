#!/usr/bin/env bash
# Static analysis of the sources by clang-tidy and the repository's .clang-tidy files (the
# top one; src/ and a room of board/ narrow it in their own).
#
#   scripts/tidy.sh [PATH...]   each finding once, then a count by check; status 1 if any
#
# PATH: files or folders of src, board, host and tools (default: all four); every source
# there that git tracks is checked, each header with the room that owns it. The compile
# commands are those of a fresh CMake configure by clang in build/tidy, made anew at each
# run: nothing is kept from one run to the next. TIDY_JOBS clang-tidy processes run at
# once (default: one a processor). clang-tidy is Debian's (scripts/deps.sh installs it
# with what the configure needs); CLANG_TIDY names another, whose checks may differ.
set -euo pipefail
cd "$(dirname "$0")/.."

paths=()
for a in "$@"; do
  case $a in
    -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "tidy.sh: unknown option $a" >&2; exit 2 ;;
    *) paths+=("$a") ;;
  esac
done
[ ${#paths[@]} -gt 0 ] || paths=(src board host tools)
for p in "${paths[@]}"; do
  case $(realpath -m --relative-to=. "$p") in
    src|src/*|board|board/*|host|host/*|tools|tools/*) ;;
    *) echo "tidy.sh: $p is not in src, board, host or tools" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
ct=${CLANG_TIDY:-clang-tidy}
if ! command -v "$ct" >/dev/null; then
  echo "tidy.sh: no $ct" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- "${paths[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy.sh: no C++ sources in ${paths[*]}" >&2
  exit 2
fi

# The compile commands of the programs and their libraries, as clang builds them (the
# tests, benchmarks and demo library add none of these sources).
dir=build/tidy
rm -rf "$dir"
cmake -G Ninja -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKARDO_SANITIZE=OFF -DKARDO_TSAN=OFF -DKARDO_TESTS=OFF -DKARDO_BENCH=OFF -DKARDO_DEMO=OFF >/dev/null

exec python3 - "$ct" "$dir" "${TIDY_JOBS:-$(nproc)}" "${files[@]}" <<'EOF'
import collections, concurrent.futures, json, os, re, subprocess, sys

tidy, build, jobs, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
root = os.getcwd()
compiled = {os.path.relpath(os.path.join(e["directory"], e["file"]), root)
            for e in json.load(open(os.path.join(build, "compile_commands.json")))}
# A header is checked on its own, with the compile command of a source beside it and the
# .clang-tidy of its own room; a source that no target compiles could not be.
missing = [f for f in files if f not in compiled and not f.endswith((".h", ".hpp"))]
for f in missing:
    print(f"tidy.sh: {f} is in no target of the build, so nothing checks it", file=sys.stderr)
files = [f for f in files if f not in missing]

def run(f):
    p = subprocess.run([tidy, "-p", build, "--quiet", "--use-color=false", f],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return f, p.returncode, p.stdout

# Each finding once, under the file's own path rather than the build's link to its folder.
head = re.compile(r"^(\S+?):(\d+):(\d+): (warning|error): .*?(?: \[([^\]]+)\])?$")
link = re.compile(re.escape(os.path.join(root, build, "include")) + r"/[^/]+/")
shown, checks, failed = set(), collections.Counter(), []
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for f, status, out in pool.map(run, files):
        block, key = [], None
        def flush():
            if key and key not in shown:
                shown.add(key)
                checks[key[3]] += 1
                print("\n".join(block))
        for line in out.splitlines():
            if re.fullmatch(r"\d+ warnings? (and \d+ errors? )?generated\.", line): continue
            line = link.sub("", line).replace(root + "/", "").replace(",-warnings-as-errors", "")
            m = head.match(line)
            if m:
                flush()
                block, key = [line], (m.group(1), m.group(2), m.group(3), m.group(5) or m.group(4))
            elif key:
                block.append(line)
            elif line.strip():
                print(f"{f}: {line}")
        flush()
        if status != 0: failed.append(f)

def count(n, what): return f"{n} {what}{'' if n == 1 else 's'}"
if checks:
    print(f"tidy.sh: {count(sum(checks.values()), 'finding')} ({count(len(files), 'file')} checked):")
    for c, n in checks.most_common(): print(f"{n:6d}  {c}")
elif failed:
    print(f"tidy.sh: clang-tidy failed on {', '.join(failed)}")
else:
    print(f"tidy.sh: {count(len(files), 'file')}, no findings")
sys.exit(1 if checks or failed or missing else 0)
EOF
