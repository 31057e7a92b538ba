#!/usr/bin/env bash
# Benchmark of the usage report. Generates a server log of REQUESTS requests
# (default 1,000,000: about 5 million lines, 150 MB) and one twice as long,
# then measures side by side, best of three runs each: kiv_report in both
# styles, wc -l and grep -c -F with the eight line markers on the same file,
# and kiv_report's peak memory. Also times the Server Log tab showing the
# report of 100,000 records (under a private Xvfb). Prints figures only; the
# goals are shown beside them. Not part of the test run.
# Usage: bench-report.sh [REQUESTS] [BUILD_DIR]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
case $requests in ''|*[!0-9]*) echo "usage: bench-report.sh [REQUESTS] [BUILD_DIR]" >&2; exit 2 ;; esac

echo "bench-report: building in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kiv_report bench_measure log_tab_bench -j"$(nproc)" >/dev/null
bin=$build/bin
report=$bin/kiv_report
measure=$bin/bench_measure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-report: generating logs of $requests and $((2 * requests)) requests"
"$root/scripts/gen-big-log.sh" "$requests" >"$work/one.log"
"$root/scripts/gen-big-log.sh" "$((2 * requests))" >"$work/two.log"
"$root/scripts/gen-big-log.sh" 200000 >"$work/tab.log"

markers=(-e 'Start at     :' -e 'server shutdown @ ' -e 'Authorized' -e 'processing request'
         -e 'has expired! [' -e 'waiting for request' -e 'client ' -e '<app: ')

# best_of_three OUTPUT COMMAND...: prints "seconds peak_kb" of the fastest
# run. Output goes to a real file: grep stops early when it writes to
# /dev/null.
best_of_three() {
  local out=$1 best= result
  shift
  for _ in 1 2 3; do
    result=$("$measure" "$out" "$@")
    if [ -z "$best" ] || awk -v a="${result% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best=$result
    fi
  done
  echo "$best"
}

declare -A secs peak
for log in one two; do
  for style in unix windows; do
    read -r s k < <(TZ=UTC best_of_three "$work/out" "$report" --style "$style" "$work/$log.log")
    secs[$log.$style]=$s
    peak[$log.$style]=$k
  done
  read -r s _ < <(best_of_three "$work/out" wc -l "$work/$log.log")
  secs[$log.wc]=$s
  read -r s _ < <(best_of_three "$work/out" grep -c -F "${markers[@]}" "$work/$log.log")
  secs[$log.grep]=$s
done
read -r tab_rows tab_ms < <("$root/scripts/with-xvfb.sh" "$bin/log_tab_bench" "$work/tab.log")

lines=$(wc -l <"$work/one.log")
bytes=$(wc -c <"$work/one.log")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
printf 'log: %d requests, %d lines, %.0f MB (twice as long: %d requests)\n' \
  "$requests" "$lines" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$((2 * requests))"
printf '%-34s %10s %10s %12s\n' "" "seconds" "2x log" "peak MB"
printf '%-34s %10s %10s %12s\n' "kiv_report --style unix" "${secs[one.unix]}" "${secs[two.unix]}" "$(mb "${peak[one.unix]}")"
printf '%-34s %10s %10s %12s\n' "kiv_report --style windows" "${secs[one.windows]}" "${secs[two.windows]}" "$(mb "${peak[one.windows]}")"
printf '%-34s %10s %10s\n' "wc -l" "${secs[one.wc]}" "${secs[two.wc]}"
printf '%-34s %10s %10s\n' "grep -c -F (eight markers)" "${secs[one.grep]}" "${secs[two.grep]}"
echo
printf '%-34s %10s %10s %12s\n' "ratios" "unix" "windows" "goal"
printf '%-34s %10s %10s %12s\n' "kiv_report / grep" "$(ratio "${secs[one.unix]}" "${secs[one.grep]}")" \
  "$(ratio "${secs[one.windows]}" "${secs[one.grep]}")" "<= 1.0"
printf '%-34s %10s %10s %12s\n' "kiv_report / wc -l" "$(ratio "${secs[one.unix]}" "${secs[one.wc]}")" \
  "$(ratio "${secs[one.windows]}" "${secs[one.wc]}")" "<= 5"
printf '%-34s %10s %10s %12s\n' "time of 2x log / time of log" "$(ratio "${secs[two.unix]}" "${secs[one.unix]}")" \
  "$(ratio "${secs[two.windows]}" "${secs[one.windows]}")" "<= 2.2"
printf '%-34s %10s %10s %12s\n' "peak memory, MB (2x log)" "$(mb "${peak[two.unix]}")" "$(mb "${peak[two.windows]}")" "< 100"
echo
printf 'Server Log tab: %d records read and listed in %s ms (Refresh until the window is idle)\n' "$tab_rows" "$tab_ms"

# kiv_report --summary beside the report, on the same log and build.
"$root/scripts/bench-summary.sh" "$requests" "$build" "$work/one.log"
