#!/usr/bin/env bash
# Benchmark of the usage report, run as users run it: the time zone left
# unset (as most desktops leave it), on all cores and pinned to two
# (taskset -c 0,1). Generates a server log of REQUESTS requests (default
# 1,000,000: about 5 million lines, 157 MB) and one twice as long, and
# measures side by side in one run: kiv_report in both styles, grep -c -F
# with the eight line markers and wc -l on the same file. Each command runs
# five times, the commands taking turns, and the fastest run counts. Prints
# the figures, the ratios beside their goals and kiv_report's peak memory.
# Not part of the test run.
# Usage: bench-report.sh [REQUESTS] [BUILD_DIR]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
case $requests in ''|*[!0-9]*) echo "usage: bench-report.sh [REQUESTS] [BUILD_DIR]" >&2; exit 2 ;; esac
unset TZ

echo "bench-report: building in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kiv_report bench_measure -j"$(nproc)" >/dev/null
bin=$build/bin
report=$bin/kiv_report
measure=$bin/bench_measure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-report: generating logs of $requests and $((2 * requests)) requests"
"$root/scripts/gen-big-log.sh" "$requests" >"$work/one.log"
"$root/scripts/gen-big-log.sh" "$((2 * requests))" >"$work/two.log"

markers=(-e 'Start at     :' -e 'server shutdown @ ' -e 'Authorized' -e 'processing request'
         -e 'has expired! [' -e 'waiting for request' -e 'client ' -e '<app: ')
pin=(taskset -c 0,1)

# The commands by name; "two" runs on the log twice as long.
declare -A command
for log in one two; do
  command[unix.$log]="${report@Q} --style unix ${work@Q}/$log.log"
  command[windows.$log]="${report@Q} --style windows ${work@Q}/$log.log"
  command[grep.$log]="grep -c -F ${markers[*]@Q} ${work@Q}/$log.log"
  command[wc.$log]="wc -l ${work@Q}/$log.log"
done
names=()
for what in unix windows grep wc; do names+=("$what.one" "$what.one.pinned" "$what.two"); done

declare -A secs peak
# Output goes to a real file: grep stops early when it writes to /dev/null.
for _ in 1 2 3 4 5; do
  for name in "${names[@]}"; do
    base=${name%.pinned}
    prefix=()
    [ "$base" = "$name" ] || prefix=("${pin[@]}")
    eval "args=(${command[$base]})"
    read -r s k < <("${prefix[@]}" "$measure" "$work/out" "${args[@]}")
    if [ -z "${secs[$name]:-}" ] || awk -v a="$s" -v b="${secs[$name]}" 'BEGIN { exit !(a < b) }'; then
      secs[$name]=$s
    fi
    if [ -z "${peak[$name]:-}" ] || [ "$k" -gt "${peak[$name]}" ]; then peak[$name]=$k; fi
  done
done

lines=$(wc -l <"$work/one.log")
bytes=$(wc -c <"$work/one.log")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
printf 'log: %d requests, %d lines, %.0f MB (twice as long: %d requests); TZ unset; %d cores\n' \
  "$requests" "$lines" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$((2 * requests))" "$(nproc)"
printf '%-28s %10s %10s %10s %10s\n' "seconds" "all cores" "2 cores" "2x log" "peak MB"
for what in unix windows; do
  printf '%-28s %10s %10s %10s %10s\n' "kiv_report --style $what" "${secs[$what.one]}" "${secs[$what.one.pinned]}" \
    "${secs[$what.two]}" "$(mb "${peak[$what.two]}")"
done
printf '%-28s %10s %10s %10s\n' "grep -c -F (eight markers)" "${secs[grep.one]}" "${secs[grep.one.pinned]}" "${secs[grep.two]}"
printf '%-28s %10s %10s %10s\n' "wc -l" "${secs[wc.one]}" "${secs[wc.one.pinned]}" "${secs[wc.two]}"
echo
printf '%-34s %10s %10s %10s\n' "ratios" "unix" "windows" "goal"
for row in "kiv_report / grep, all cores:one:grep.one:<= 1.0" "kiv_report / grep, 2 cores:one.pinned:grep.one.pinned:<= 1.0" \
           "kiv_report / wc -l, all cores:one:wc.one:<= 5"; do
  IFS=: read -r label mine theirs goal <<<"$row"
  printf '%-34s %10s %10s %10s\n' "$label" "$(ratio "${secs[unix.$mine]}" "${secs[$theirs]}")" \
    "$(ratio "${secs[windows.$mine]}" "${secs[$theirs]}")" "$goal"
done
printf '%-34s %10s %10s %10s\n' "time of 2x log / time of log" "$(ratio "${secs[unix.two]}" "${secs[unix.one]}")" \
  "$(ratio "${secs[windows.two]}" "${secs[windows.one]}")" "<= 2.2"
printf '%-34s %10s %10s %10s\n' "peak memory, MB (2x log)" "$(mb "${peak[unix.two]}")" "$(mb "${peak[windows.two]}")" "< 100"

# kiv_report --summary beside the report, on the same log and build.
"$root/scripts/bench-summary.sh" "$requests" "$build" "$work/one.log"
