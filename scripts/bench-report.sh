#!/usr/bin/env bash
# Benchmark of the usage report, run as users run it: the time zone left
# unset (as most desktops leave it), on all cores, pinned to two
# (taskset -c 0,1, or the two of --cores) and, for the one-thread reading
# (Norvane's log page reads so), to the first of them.
# Generates three logs of REQUESTS requests (default 1,000,000: about 5
# million lines, 150 MB each) with the names of gen-big-log.sh's shapes:
# eight-byte names (eight), the short names real logs have (short) and many
# software names (many-software), and an eight log twice as long. On each
# it measures side by side: kiv_report in both styles, the one-thread
# reading of both styles (bench_read_log), grep -c -F with the
# eight line markers and wc -l. The commands take turns, one run each per
# round, for ROUNDS rounds (default 7). Prints each command's median with
# the least and most of its runs, and the ratios of runs of the same round
# (median, least and most) beside their goals, and kiv_report's peak
# memory; and the processor time (user and system) of the pinned runs,
# which others' work on a shared machine moves far less than their wall
# time: the one-thread reading's beside grep's, and half of kiv_report's on
# two cores beside grep's (what the two cores would give, were they both
# idle and kept busy). The machine's load at the start and the end tells
# how noisy the figures may be; on a shared machine, pick with --cores two
# that others leave idle. Not part of the test run.
# Usage: bench-report.sh [--rounds ROUNDS] [--cores A,B] [REQUESTS] [BUILD_DIR]
set -euo pipefail

usage() { echo "usage: bench-report.sh [--rounds ROUNDS] [--cores A,B] [REQUESTS] [BUILD_DIR]" >&2; exit 2; }
rounds=7
cores=0,1
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    -h | --help) sed -n '2,24s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -le 2 ] || usage
requests=${positional[0]:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${positional[1]:-$root/build/bench}
case $requests in '' | *[!0-9]*) usage ;; esac
case $rounds in '' | 0 | *[!0-9]*) usage ;; esac
[[ $cores =~ ^[0-9]+,[0-9]+$ ]] || usage
one_core=${cores%,*}
unset TZ

echo "bench-report: building in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kiv_report bench_measure bench_read_log -j"$(nproc)" >/dev/null
bin=$build/bin
report=$bin/kiv_report
measure=$bin/bench_measure
read_log=$bin/bench_read_log

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shapes=(eight short many-software)
echo "bench-report: generating logs of $requests requests (${shapes[*]}) and one of $((2 * requests))"
for shape in "${shapes[@]}"; do "$root/scripts/gen-big-log.sh" --shape "$shape" "$requests" >"$work/$shape.log"; done
"$root/scripts/gen-big-log.sh" "$((2 * requests))" >"$work/long.log"

markers=(-e 'Start at     :' -e 'server shutdown @ ' -e 'Authorized' -e 'processing request'
         -e 'has expired! [' -e 'waiting for request' -e 'client ' -e '<app: ')
declare -A pin=([all]="" [two]="taskset -c $cores" [one]="taskset -c $one_core")

# Each command by name: WHAT.LOG.CPUS.
declare -A command
names=()
add() {
  command[$1]=$2
  names+=("$1")
}
for log in "${shapes[@]}"; do
  file=${work@Q}/$log.log
  for cpus in all two; do
    add "unix.$log.$cpus" "${pin[$cpus]} ${report@Q} --style unix $file"
    add "windows.$log.$cpus" "${pin[$cpus]} ${report@Q} --style windows $file"
  done
  for cpus in all two one; do add "grep.$log.$cpus" "${pin[$cpus]} grep -c -F ${markers[*]@Q} $file"; done
  add "wc.$log.all" "wc -l $file"
  add "read-unix.$log.one" "${pin[one]} ${read_log@Q} unix $file"
  add "read-windows.$log.one" "${pin[one]} ${read_log@Q} windows $file"
done
add unix.long.all "${report@Q} --style unix ${work@Q}/long.log"
add windows.long.all "${report@Q} --style windows ${work@Q}/long.log"

load() { cut -d' ' -f1-3 /proc/loadavg; }
# How busy the cores of the pinned runs are with other work, over a second.
busy() {
  local before after
  before=$(grep -E "^cpu(${cores/,/|}) " /proc/stat)
  sleep 1
  after=$(grep -E "^cpu(${cores/,/|}) " /proc/stat)
  paste <(echo "$before") <(echo "$after") | awk '{
    n = NF / 2; total = 0; for (i = 2; i <= n; i++) total += $(i + n) - $i
    idle = $(5 + n) - $5 + $(6 + n) - $6
    printf "%s%s %.0f %%", (NR > 1 ? ", " : ""), $1, 100 * (1 - idle / total) }'
}
load_before=$(load)
busy_before=$(busy)
mkdir "$work/secs" "$work/peak" "$work/cpu"
echo "bench-report: $rounds rounds of ${#names[@]} commands"
# Output goes to a real file: grep stops early when it writes to /dev/null.
for ((round = 1; round <= rounds; round++)); do
  for name in "${names[@]}"; do
    eval "args=(${command[$name]})"
    read -r s k c < <("$measure" --cpu "$work/out" "${args[@]}")
    echo "$s" >>"$work/secs/$name"
    echo "$k" >>"$work/peak/$name"
    echo "$c" >>"$work/cpu/$name"
  done
done
load_after=$(load)

# median (least-most) of the figures in the files given (one per line;
# two files: the ratios of their lines, line by line, times SCALE).
spread() {
  if [ $# -eq 2 ]; then
    paste "$1" "$2" | awk -v scale="${SCALE:-1}" '{ print ($2 > 0 ? scale * $1 / $2 : 0) }'
  else
    cat "$1"
  fi |
    sort -g | awk -v digits="${DIGITS:-3}" '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      f = "%." digits "f"
      printf f " (" f "-" f ")", m, v[1], v[NR] }'
}
secs() { spread "$work/secs/$1"; }
ratio() { DIGITS=2 spread "$work/secs/$1" "$work/secs/$2"; }
cpu_ratio() { SCALE=${3:-1} DIGITS=2 spread "$work/cpu/$1" "$work/cpu/$2"; }
most_mb() { sort -n "$work/peak/$1" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }

echo
printf 'logs of %d requests; TZ unset; %d cores; load average %s at the start, %s at the end\n' \
  "$requests" "$(nproc)" "$load_before" "$load_after"
printf 'busy with other work before the runs: %s\n' "$busy_before"
printf 'seconds and ratios: median of %d interleaved rounds (least-most)\n' "$rounds"
# A row of a table, without the blanks of its empty last columns.
row() {
  printf '%-40s %-22s %-22s %s\n' "$@" | sed 's/ *$//'
}
for log in "${shapes[@]}"; do
  echo
  printf 'log %s: %d lines, %.0f MB\n' "$log" "$(wc -l <"$work/$log.log")" \
    "$(awk -v b="$(wc -c <"$work/$log.log")" 'BEGIN { print b / 1e6 }')"
  row "seconds" "all cores" "taskset -c $cores" "taskset -c $one_core"
  for style in unix windows; do
    row "kiv_report --style $style" "$(secs "$style.$log.all")" "$(secs "$style.$log.two")" ""
  done
  for style in unix windows; do
    row "one-thread reading, $style" "" "" "$(secs "read-$style.$log.one")"
  done
  row "grep -c -F (eight markers)" "$(secs "grep.$log.all")" "$(secs "grep.$log.two")" \
    "$(secs "grep.$log.one")"
  row "wc -l" "$(secs "wc.$log.all")" "" ""
  row "ratios" "unix" "windows" "goal"
  for check in "kiv_report / grep, all cores:%s.$log.all:grep.$log.all:<= 0.5" \
               "kiv_report / grep, taskset -c $cores:%s.$log.two:grep.$log.two:<= 1.0" \
               "kiv_report / wc -l, all cores:%s.$log.all:wc.$log.all:<= 5" \
               "one-thread reading / grep, taskset -c $one_core:read-%s.$log.one:grep.$log.one:<= 1.0"; do
    IFS=: read -r label mine theirs goal <<<"$check"
    # shellcheck disable=SC2059
    row "$label" "$(ratio "$(printf "$mine" unix)" "$theirs")" \
      "$(ratio "$(printf "$mine" windows)" "$theirs")" "$goal"
  done
  row "peak memory of kiv_report, MB (most)" "$(most_mb "unix.$log.all")" "$(most_mb "windows.$log.all")" \
    "< 100"
  row "processor time: ratios" "unix" "windows"
  row "kiv_report on $cores / 2 / grep" "$(cpu_ratio "unix.$log.two" "grep.$log.two" 0.5)" \
    "$(cpu_ratio "windows.$log.two" "grep.$log.two" 0.5)"
  row "one-thread reading / grep, on $one_core" "$(cpu_ratio "read-unix.$log.one" "grep.$log.one")" \
    "$(cpu_ratio "read-windows.$log.one" "grep.$log.one")"
done
echo
row "the eight log twice as long" "unix" "windows" "goal"
row "seconds, all cores" "$(secs unix.long.all)" "$(secs windows.long.all)" ""
row "time / time of the eight log" "$(ratio unix.long.all unix.eight.all)" \
  "$(ratio windows.long.all windows.eight.all)" "<= 2.2"
row "peak memory of kiv_report, MB (most)" "$(most_mb unix.long.all)" "$(most_mb windows.long.all)" "< 100"

# kiv_report --summary beside the report, on the eight log and build.
"$root/scripts/bench-summary.sh" "$requests" "$build" "$work/eight.log"
