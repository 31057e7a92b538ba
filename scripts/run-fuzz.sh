#!/usr/bin/env bash
# Builds the log reading fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time from the
# committed corpus. Exits non-zero when the fuzzer finds a crash, a leak or
# undefined behaviour. Usage: run-fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail

seconds=${1:-45}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/fuzz}
case $seconds in ''|*[!0-9]*) echo "usage: run-fuzz.sh [SECONDS] [BUILD_DIR]" >&2; exit 2 ;; esac

cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# New inputs go to a scratch corpus, so the committed one stays small.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$root/tests/fuzz/corpus/"* "$work/corpus/"

echo "run-fuzz: fuzzing both log readings and the summary for ${seconds}s"
status=0
# A run that takes longer than -timeout or more memory than -rss_limit_mb
# (a summary that grows with what it should not) is a failure too.
(cd "$work" && "$build/log_reading_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" corpus) >"$work/fuzz.log" 2>&1 || status=$?
tail -n 15 "$work/fuzz.log"
if [ "$status" -ne 0 ]; then
  echo "run-fuzz: the fuzzer failed (status $status); crashing input:" >&2
  for crash in "$work/artifacts/"*; do
    [ -e "$crash" ] || continue
    cp "$crash" "$build/"
    echo "  $build/$(basename "$crash")" >&2
  done
  exit 1
fi
echo "run-fuzz: no failure"
