#!/usr/bin/env bash
# Fails when clang-tidy finds something in the project's C++ (.clang-tidy).
# It reads the native build's compile commands (CMake writes them at
# configure time; the build's generated headers must exist, so run it after
# a build), then, with the mingw-w64 cross-compiler present, the Windows-only
# sources with the commands of a configure-only Windows build.
#   check-tidy.sh [-j N] [--no-tests] [--under DIR]... [BUILD_DIR]
#     BUILD_DIR: default build/default; N: default the machine's cores;
#     --no-tests: only the programs and libraries, not tests/ (the ctest
#     test code_tidy, which takes half the time so); --under: only the
#     sources and headers below DIR (relative to the project's root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
build=$root/build/default
tests=yes
under=()
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || { echo "check-tidy: -j needs a number" >&2; exit 2; }; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --no-tests) tests=no; shift ;;
    --under) [ $# -ge 2 ] || { echo "check-tidy: --under needs a folder" >&2; exit 2; }; under+=("${2%/}"); shift 2 ;;
    -h | --help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: no $build/compile_commands.json; configure first" >&2; exit 2; }

# The sources of a compile_commands.json, one a line, below the project's
# root; with a second database, only those not in it.
sources() {
  python3 - "$root" "$tests" "${under[*]:-}" "$@" <<'PY'
import json, os, sys
root, tests, under, db = sys.argv[1], sys.argv[2] == 'yes', sys.argv[3].split(), sys.argv[4]
skip = set()
if len(sys.argv) > 5:
    skip = {os.path.realpath(e['file']) for e in json.load(open(sys.argv[5]))}
seen = set()
for e in json.load(open(db)):
    f = os.path.realpath(os.path.join(e['directory'], e['file']))
    inside = f[len(root):]
    if (f.startswith(root + '/') and not inside.startswith('/build/') and (tests or not inside.startswith('/tests/'))
            and (not under or any(inside.startswith('/' + u + '/') for u in under))
            and f not in skip and f not in seen):
        seen.add(f)
        print(f)
PY
}

# With --under, the headers' findings are those of the same folders.
filter=()
if [ ${#under[@]} -gt 0 ]; then
  filter=("-header-filter=^$root/($(IFS='|'; echo "${under[*]}"))/")
fi

status=0
rm -f "$build"/tidy-*.log
mapfile -t native < <(sources "$build/compile_commands.json")
echo "check-tidy: ${#native[@]} files of the native build"
# Given no file, run-clang-tidy takes every file of the database.
if [ ${#native[@]} -gt 0 ]; then
  run-clang-tidy -quiet -j "$jobs" -p "$build" "${filter[@]}" "${native[@]/#/^}" >"$build/tidy-native.log" 2>&1 || status=1
fi

if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  cross=$build/tidy-windows
  mkdir -p "$cross"
  cmake -S "$root/windows/cross" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF >"$cross/configure.log" 2>&1 ||
    { cat "$cross/configure.log"; exit 1; }
  # clang does not find the C++ headers of Debian's mingw-w64 g++ by itself.
  extra=()
  while read -r dir; do extra+=("-extra-arg=-isystem$dir"); done < <(
    x86_64-w64-mingw32-g++ -xc++ -E -v /dev/null 2>&1 >/dev/null |
      sed -n '/^#include <...> search starts here:/,/^End of search list/{s/^ //p}' | grep '/c++')
  mapfile -t windows < <(sources "$cross/compile_commands.json" "$build/compile_commands.json")
  echo "check-tidy: ${#windows[@]} Windows-only files"
  if [ ${#windows[@]} -gt 0 ]; then
    run-clang-tidy -quiet -j "$jobs" -p "$cross" "${extra[@]}" "${filter[@]}" "${windows[@]/#/^}" \
      >"$build/tidy-windows.log" 2>&1 || status=1
  fi
else
  echo "check-tidy: no x86_64-w64-mingw32-g++, the Windows-only files are not looked at"
fi

# clang-tidy tells of a header's finding once for every file that includes it.
cat "$build"/tidy-*.log 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | grep -E '(warning|error): ' | sort -u || true
[ $status -eq 0 ] && echo "check-tidy: no findings" || echo "check-tidy: findings above" >&2
exit $status
