#!/usr/bin/env bash
# Fails when a C++ file of the project does not follow the house style of
# .clang-format; `check-format.sh --fix` rewrites the files that do not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=(--dry-run --Werror)
[ "${1:-}" = --fix ] && mode=(-i)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
clang-format "${mode[@]}" "${files[@]}"
echo "check-format: ${#files[@]} files follow .clang-format"
