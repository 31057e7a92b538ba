#!/usr/bin/env bash
# Benchmark of kiv_report --summary beside the usage report of the same log,
# run as users run it: TZ unset, on all cores and pinned to two (taskset -c
# 0,1). By default it generates three logs of REQUESTS requests (default
# 1,000,000) with gen-big-log.sh's shapes of names (eight, short,
# many-software), one check-out in 50 refused, each with a license file of
# its software and a group file of globs; given a LOG it takes that one
# (with no refusals of its own, as bench-report.sh passes it). On each log
# the commands take turns (A B A B ...), ROUNDS times each (default 7):
# the report, the summary, and the summary with every figure (--license,
# --groups, --refusals, --by day) as JSON and as HTML. It prints each
# command's median time with its spread (fastest to slowest) and the median
# of the per-round ratios to the report with their spread, beside the goal.
# Then a year of logs (12 logs rotated monthly, a request every 10 seconds)
# by month with every figure, on the first 3, 6 and 12 of them in turns, and
# the case of a server whose clock was not yet set (1,000 check-outs in
# 1970, their check-ins in 2023): the refusal of its 19,000 days, and its
# summary by day allowed with --max-periods, with time and peak memory.
# Prints figures only; not part of the test run. bench-report.sh calls it
# with its own log and build.
# Usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG] [ROUNDS]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
given_log=${3:-}
rounds=${4:-7}
usage() { echo "usage: bench-summary.sh [REQUESTS] [BUILD_DIR] [LOG] [ROUNDS]" >&2; exit 2; }
case $requests in ''|*[!0-9]*) usage ;; esac
case $rounds in ''|*[!0-9]*|0) usage ;; esac
unset TZ

if [ ! -x "$build/bin/kiv_report" ] || [ ! -x "$build/bin/bench_measure" ] || [ -z "$given_log" ]; then
  echo "bench-summary: building in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target kiv_report bench_measure -j"$(nproc)" >/dev/null
fi
report=$build/bin/kiv_report
measure=$build/bin/bench_measure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A license file of every software a log names (LICENSES of each), and a
# group file of globs over the generator's users and machines.
license_of() {
  LC_ALL=C awk -v count="$2" 'sub(/^<app: /, "") && sub(/> (startup|shutdown) @.*/, "") && !seen[$0]++ {
    printf "FEATURE %s %d\n", $0, count }' "$1"
}
cat >"$work/groups.txt" <<'GROUPS'
# Design first, then the rest by machine
user user00[0-4]* = Design
user op* = Operations
host lab-* = Lab
host pc* = Office
host ws00* = Plant
user eng* = Engineering
GROUPS

logs=()
if [ -n "$given_log" ]; then
  logs=("$given_log")
  license_of "$given_log" 6 >"$work/$(basename "$given_log").lic"
else
  for shape in eight short many-software; do
    echo "bench-summary: generating a log of $requests requests, shape $shape"
    "$root/scripts/gen-big-log.sh" --shape "$shape" --refused 50 "$requests" >"$work/$shape.log"
    # About 40 uses are out at once: 6 licenses of each of 7 software are
    # sometimes all taken, and so is the one license of each of 2,999.
    license_of "$work/$shape.log" "$([ "$shape" = many-software ] && echo 1 || echo 6)" >"$work/$shape.log.lic"
    logs+=("$work/$shape.log")
  done
fi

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
# run NAME CPUS ARGS...: one timed run, its seconds and peak added to NAME.CPUS.
run() {
  local name=$1 cpus=$2 seconds kb
  shift 2
  local -a pin=()
  if [ "$cpus" = two ]; then pin=(taskset -c 0,1); fi
  read -r seconds kb < <("$measure" "$work/out" "${pin[@]}" "$report" "$@")
  times[$name.$cpus]+="$seconds "
  if [ "${peaks[$name.$cpus]:-0}" -lt "$kb" ]; then peaks[$name.$cpus]=$kb; fi
}

declare -A times peaks
names=(report windows summary summary.windows all.json all.html)
labels=("kiv_report --style unix" "kiv_report --style windows" "kiv_report --summary"
        "kiv_report --summary --style windows" "--summary, every figure, --format json"
        "--summary, every figure, --format html")
for log in "${logs[@]}"; do
  times=() peaks=()
  every=(--license "$log.lic" --groups "$work/groups.txt" --refusals --by day)
  [ -n "$given_log" ] && every[1]=$work/$(basename "$log").lic
  for _ in $(seq "$rounds"); do
    for cpus in all two; do
      run report $cpus --style unix "$log"
      run windows $cpus --style windows "$log"
      run summary $cpus --summary "$log"
      run summary.windows $cpus --summary --style windows "$log"
      run all.json $cpus --summary "${every[@]}" --format json "$log"
      run all.html $cpus --summary "${every[@]}" --format html "$log"
    done
  done
  echo
  printf 'summary beside the report: %s (%.0f MB, %d refused requests), TZ unset, %d rounds in turn;\n' \
    "$(basename "$log")" "$(awk -v b="$(wc -c <"$log")" 'BEGIN { print b / 1e6 }')" \
    "$(grep -c '^Denied' "$log" || true)" "$rounds"
  printf 'every figure: --license (%d software) --groups (6 globs) --refusals --by day; median (fastest-slowest), s\n' \
    "$(wc -l <"${every[1]}")"
  printf '%-45s %22s %22s %8s\n' "" "all cores" "taskset -c 0,1" "peak MB"
  for k in "${!names[@]}"; do
    name=${names[$k]}
    read -r -a all <<<"${times[$name.all]}"
    read -r -a two <<<"${times[$name.two]}"
    printf '%-45s %22s %22s %8s\n' "${labels[$k]}" "$(median_spread "${all[@]}")" "$(median_spread "${two[@]}")" \
      "$(mb "${peaks[$name.all]}")"
  done
  printf '%-45s %22s %22s %8s\n' "ratios, median of the rounds (spread)" "all cores" "taskset -c 0,1" "goal"
  printf '%-45s %22s %22s %8s\n' "--summary / report" "$(ratios summary.all report.all)" \
    "$(ratios summary.two report.two)" "<= 1.2"
  printf '%-45s %22s %22s %8s\n' "--summary --style windows / --style windows" \
    "$(ratios summary.windows.all windows.all)" "$(ratios summary.windows.two windows.two)" "<= 1.2"
  printf '%-45s %22s %22s %8s\n' "every figure, json / report" "$(ratios all.json.all report.all)" \
    "$(ratios all.json.two report.two)" "<= 1.5"
  printf '%-45s %22s %22s %8s\n' "every figure, html / report" "$(ratios all.html.all report.all)" \
    "$(ratios all.html.two report.two)" "<= 1.5"
done

# A year of logs, rotated at each month's start, by month with every
# figure: the time grows with the logs, not faster.
year=$work/year
"$root/scripts/gen-big-log.sh" --shape short --refused 50 --start 2025-01-01 --step 10 --monthly "$year" \
  $((365 * 8640 - 1))
mapfile -t months < <(ls "$year"-2025-*.log)
cat "${months[@]}" | license_of /dev/stdin 6 >"$year.lic"
times=() peaks=()
for _ in $(seq "$rounds"); do
  for cpus in all two; do
    for count in 3 6 12; do
      run "year$count" $cpus --summary --by month --license "$year.lic" --groups "$work/groups.txt" --refusals \
        --format json "${months[@]:0:$count}"
    done
  done
done
echo
printf 'a year of logs: 12 rotated monthly, %.0f MB, %d requests, --summary --by month with every figure, json\n' \
  "$(cat "${months[@]}" | wc -c | awk '{ print $1 / 1e6 }')" $((365 * 8640 - 1))
printf '%-45s %22s %22s %8s\n' "median (fastest-slowest), s" "all cores" "taskset -c 0,1" "peak MB"
for count in 3 6 12; do
  read -r -a all <<<"${times[year$count.all]}"
  read -r -a two <<<"${times[year$count.two]}"
  printf '%-45s %22s %22s %8s\n' "the first $count logs" "$(median_spread "${all[@]}")" "$(median_spread "${two[@]}")" \
    "$(mb "${peaks[year$count.all]}")"
done
printf '%-45s %22s %22s %8s\n' "ratios, median of the rounds (spread)" "all cores" "taskset -c 0,1" "linear"
printf '%-45s %22s %22s %8s\n' "6 logs / 3 logs" "$(ratios year6.all year3.all)" "$(ratios year6.two year3.two)" "2"
printf '%-45s %22s %22s %8s\n' "12 logs / 3 logs" "$(ratios year12.all year3.all)" "$(ratios year12.two year3.two)" \
  "4"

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
