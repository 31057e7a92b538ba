#!/usr/bin/env bash
# Benchmark of kiv_mgr's Server Log tab in the real window under a private
# Xvfb, as users run it: TZ unset (as most desktops leave it), the
# resources of unix/ServerManager, on all cores and pinned to two
# (taskset -c 0,1). The log is generated with the names real logs have
# (gen-big-log.sh --shape short; default 1,000,000 requests). Each run is a
# fresh process that visits the tab once and presses "Refresh" twice; the
# two placements take turns, RUNS times each (default 5). Prints, per
# placement, the median and the spread (lowest-highest) of: the first
# visit and a Refresh from the press until the report is listed and the
# window idle, the window's repaint after it was uncovered during those
# (median and worst of each run), and the process's peak memory. Not part
# of the test run.
# Usage: bench-log-tab.sh [REQUESTS] [RUNS] [BUILD_DIR]
set -euo pipefail

requests=${1:-1000000}
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build/bench}
for n in "$requests" "$runs"; do
  case $n in ''|*[!0-9]*) echo "usage: bench-log-tab.sh [REQUESTS] [RUNS] [BUILD_DIR]" >&2; exit 2 ;; esac
done
unset TZ
export XAPPLRESDIR=$root/unix

echo "bench-log-tab: building in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target log_tab_bench -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-log-tab: generating a log of $requests requests (names of the shapes real logs have)"
"$root/scripts/gen-big-log.sh" --shape short "$requests" >"$work/tab.log"

# One line per run and placement: first visit, the two refreshes, repaint
# median and worst, rows, peak KB.
for run in $(seq "$runs"); do
  for placement in all two; do
    prefix=()
    [ "$placement" = all ] || prefix=(taskset -c 0,1)
    "${prefix[@]}" "$root/scripts/with-xvfb.sh" "$build/bin/log_tab_bench" "$work/tab.log" 2 >"$work/out"
    awk -v placement="$placement" '
      $1 == "first-visit" { first = $2 } $1 == "refresh" { refresh[++n] = $2 }
      $1 == "repaint" { median = $2; worst = $3 } $1 == "rows" { rows = $2 } $1 == "peak-kb" { peak = $2 }
      END { print placement, first, refresh[1], refresh[2], median, worst, rows, peak }' "$work/out" >>"$work/runs"
  done
  echo "bench-log-tab: run $run of $runs done"
done

rows=$(awk 'NR == 1 { print $7 }' "$work/runs")
printf '\nServer Log tab: %d requests, %d rows, %.0f MB; TZ unset; %d runs each, in turns; %d cores\n' \
  "$requests" "$rows" "$(awk -v b="$(wc -c <"$work/tab.log")" 'BEGIN { print b / 1e6 }')" "$runs" "$(nproc)"
printf '%-44s %22s %22s\n' "median (lowest-highest)" "all cores" "taskset -c 0,1"
# Median and spread of column(s) of one placement's runs.
summary() {
  local placement=$1 columns=$2 scale=$3
  awk -v placement="$placement" -v columns="$columns" -v scale="$scale" '
    $1 == placement { k = split(columns, c, ","); for (i = 1; i <= k; i++) v[++n] = $(c[i]) / scale }
    END {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.0f (%.0f-%.0f)", m, v[1], v[n]
    }' "$work/runs"
}
row() { printf '%-44s %22s %22s\n' "$1" "$(summary all "$2" "$3")" "$(summary two "$2" "$3")"; }
row "first visit, click to listed and idle, ms" 2 1
row "Refresh, click to listed and idle, ms" 3,4 1
row "repaint when uncovered, median of a run, ms" 5 1
row "repaint when uncovered, worst of a run, ms" 6 1
row "peak memory, MB" 8 1024
