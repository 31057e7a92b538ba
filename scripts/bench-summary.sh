#!/usr/bin/env bash
# Benchmark of kiv_report --summary beside the usage report of the same log
# (default: a generated log of 1,000,000 requests with the name shapes real
# logs have), run as users run it: TZ unset, on all cores and pinned to two
# (taskset -c 0,1). The commands take turns (A B A B ...), ROUNDS times
# each (default 7); it prints each command's median time with its spread
# (fastest to slowest) and the median of the per-round ratios to the report
# with their spread, beside the goal. Then the case of a server whose clock
# was not yet set (1,000 check-outs in 1970, their check-ins in 2023): the
# refusal of its 19,000 days, and its summary by day allowed with
# --max-periods, with time and peak memory. Prints figures only; not part
# of the test run. bench-report.sh calls it with its own log and build.
# Usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG] [ROUNDS]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
log=${3:-}
rounds=${4:-7}
usage() { echo "usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG] [ROUNDS]" >&2; exit 2; }
case $requests in ''|*[!0-9]*) usage ;; esac
case $rounds in ''|*[!0-9]*|0) usage ;; esac
unset TZ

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
  "$root/scripts/gen-big-log.sh" --shape short "$requests" >"$log"
fi

# The commands by name; "pinned" ones run on two cores.
declare -A command
names=(report windows summary summary.windows html)
command[report]="--style unix"
command[windows]="--style windows"
command[summary]="--summary"
command[summary.windows]="--summary --style windows"
command[html]="--summary --format html --by day"
declare -A times peaks
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    for cpus in all two; do
      pin=()
      if [ "$cpus" = two ]; then pin=(taskset -c 0,1); fi
      # shellcheck disable=SC2086 # the options split into words
      read -r seconds kb < <("$measure" "$work/out" "${pin[@]}" "$report" ${command[$name]} "$log")
      times[$name.$cpus]+="$seconds "
      peaks[$name.$cpus]=$kb
    done
  done
done

# median_spread VALUES...: the median and the fastest and slowest.
median_spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
# ratios A B: the median of the per-round ratios A/B and their spread.
ratios() {
  local -a a b r=()
  read -r -a a <<<"${times[$1]}"
  read -r -a b <<<"${times[$2]}"
  for i in "${!a[@]}"; do r+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.3f", (y > 0 ? x / y : 0) }')"); done
  median_spread "${r[@]}"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo
printf 'summary beside the report: %s (%.0f MB), TZ unset, %d rounds in turn; median (fastest-slowest), s\n' \
  "$(basename "$log")" "$(awk -v b="$(wc -c <"$log")" 'BEGIN { print b / 1e6 }')" "$rounds"
printf '%-45s %22s %22s %8s\n' "" "all cores" "taskset -c 0,1" "peak MB"
for row in "kiv_report --style unix:report" "kiv_report --style windows:windows" "kiv_report --summary:summary" \
           "kiv_report --summary --style windows:summary.windows" \
           "kiv_report --summary --format html --by day:html"; do
  IFS=: read -r label name <<<"$row"
  read -r -a all <<<"${times[$name.all]}"
  read -r -a two <<<"${times[$name.two]}"
  printf '%-45s %22s %22s %8s\n' "$label" "$(median_spread "${all[@]}")" "$(median_spread "${two[@]}")" \
    "$(mb "${peaks[$name.all]}")"
done
echo
printf '%-45s %22s %22s %8s\n' "ratios, median of the rounds (spread)" "all cores" "taskset -c 0,1" "goal"
printf '%-45s %22s %22s %8s\n' "--summary / report" "$(ratios summary.all report.all)" \
  "$(ratios summary.two report.two)" "<= 1.2"
printf '%-45s %22s %22s %8s\n' "--summary --style windows / --style windows" \
  "$(ratios summary.windows.all windows.all)" "$(ratios summary.windows.two windows.two)" "<= 1.2"
printf '%-45s %22s %22s\n' "--summary --format html --by day / report" "$(ratios html.all report.all)" \
  "$(ratios html.two report.two)"

# A server whose clock was not yet set: 1,000 check-outs with 1970 times
# (users and machines of real shapes), their check-ins in 2023.
unset_clock=$work/unset-clock.log
LC_ALL=C awk 'function request(id, t, what) {
    printf "processing request\nclient user%03d on pc%03d requesting [%d--%d]\n", id % 300, id % 120, id, t
    printf "<app: %s> %s @ %02d:%02d:%02d\nAuthorized\nwaiting for request\n", (id % 3 ? "CADpro" : "MeshGen"), \
      what, int(t / 3600) % 24, int(t / 60) % 60, t % 60
  }
  BEGIN {
    print "Start at     : Thu Jan  1 00:00:10 1970"
    for (id = 1; id <= 1000; id++) request(id, 10 + id, "startup")
    for (id = 1; id <= 1000; id++) request(id, 1672531200 + 60 * id, "shutdown")
  }' >"$unset_clock"
refused=0
"$report" --summary --by day "$unset_clock" >/dev/null 2>"$work/refusal" || refused=$?
echo
printf 'a server whose clock was not yet set: %s (%.0f KB), 1,000 uses from 1970 to 2023\n' \
  "$(basename "$unset_clock")" "$(awk -v b="$(wc -c <"$unset_clock")" 'BEGIN { print b / 1e3 }')"
printf '  --summary --by day: exit status %d, %s' "$refused" "$(cat "$work/refusal")"
echo
printf '%-52s %10s %10s %10s\n' "" "seconds" "peak MB" "output MB"
for format in csv json html; do
  read -r seconds kb < <("$measure" "$work/out" "$report" --summary --by day --max-periods 20000 --format "$format" \
    "$unset_clock")
  printf '%-52s %10s %10s %10s\n' "--summary --by day --max-periods 20000 --format $format" "$seconds" "$(mb "$kb")" \
    "$(awk -v b="$(wc -c <"$work/out")" 'BEGIN { printf "%.0f", b / 1e6 }')"
done
