#!/usr/bin/env bash
# Benchmark of kiv_report --summary beside the usage report of the same
# log (default: a generated log of 1,000,000 requests), best of three runs
# each, with TZ unset as on a desktop, on all cores and pinned to two
# (taskset -c 0,1), side by side. Prints figures only; the goal is shown
# beside them. Not part of the test run. bench-report.sh calls it with its
# own log and build.
# Usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
log=${3:-}
case $requests in ''|*[!0-9]*) echo "usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG]" >&2; exit 2 ;; esac

if [ ! -x "$build/bin/kiv_report" ] || [ ! -x "$build/bin/bench_measure" ] || [ -z "$log" ]; then
  echo "bench-summary: building in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target kiv_report bench_measure -j"$(nproc)" >/dev/null
fi
report=$build/bin/kiv_report
measure=$build/bin/bench_measure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$log" ]; then
  echo "bench-summary: generating a log of $requests requests"
  log=$work/one.log
  "$root/scripts/gen-big-log.sh" "$requests" >"$log"
fi

# best_of_three COMMAND...: the seconds of the fastest of three runs.
best_of_three() {
  local best= result
  for _ in 1 2 3; do
    result=$("$measure" "$work/out" "$@")
    result=${result% *}
    if [ -z "$best" ] || awk -v a="$result" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$result; fi
  done
  echo "$best"
}

declare -A secs
for cpus in all two; do
  pin=()
  if [ "$cpus" = two ]; then pin=(taskset -c 0,1); fi
  secs[$cpus.report]=$(best_of_three env -u TZ "${pin[@]}" "$report" --style unix "$log")
  secs[$cpus.text]=$(best_of_three env -u TZ "${pin[@]}" "$report" --summary "$log")
  secs[$cpus.html]=$(best_of_three env -u TZ "${pin[@]}" "$report" --summary --format html --by day "$log")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
printf 'summary beside the report: %s (%.0f MB), TZ unset, best of three\n' "$(basename "$log")" \
  "$(awk -v b="$(wc -c <"$log")" 'BEGIN { print b / 1e6 }')"
printf '%-44s %10s %16s\n' "" "all cores" "taskset -c 0,1"
printf '%-44s %10s %16s\n' "kiv_report --style unix" "${secs[all.report]}" "${secs[two.report]}"
printf '%-44s %10s %16s\n' "kiv_report --summary" "${secs[all.text]}" "${secs[two.text]}"
printf '%-44s %10s %16s\n' "kiv_report --summary --format html --by day" "${secs[all.html]}" "${secs[two.html]}"
printf '%-44s %10s %16s %8s\n' "--summary / report" "$(ratio "${secs[all.text]}" "${secs[all.report]}")" \
  "$(ratio "${secs[two.text]}" "${secs[two.report]}")" "<= 1.2"
printf '%-44s %10s %16s\n' "--summary --format html --by day / report" \
  "$(ratio "${secs[all.html]}" "${secs[all.report]}")" "$(ratio "${secs[two.html]}" "${secs[two.report]}")"
