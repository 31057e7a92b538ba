#!/usr/bin/env bash
# Measures Norvane's Start under Wine against our real server: how long
# after the press the page shows "Current status : Server is running", and
# how long after kiv_lsrv.exe reported SERVICE_RUNNING. Runs the Wine
# scenario service-life-cycle (two starts a run) RUNS times (default 4) on
# every core and as often pinned to cores 0 and 1, in turns, with TZ unset,
# and prints every start's figures and the median, lowest and highest of
# each. It runs kiv_lsrv.exe, which the Unix tests' process-list scans
# would see: run it inside `unshare --pid --fork --mount-proc` (as root)
# when tests may run beside it. Not part of the test run.
# Usage: bench-service-start.sh [RUNS] [BIN_DIR]   (default BIN_DIR: build/default/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-4}
bin=${2:-$root/build/default/bin}
case $runs in '' | *[!0-9]* | 0) echo "usage: bench-service-start.sh [RUNS] [BIN_DIR]" >&2; exit 2 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TZ

# One run of the scenario; appends its two starts' lines to FILE.
run() {
  local file=$1
  shift
  "$@" "$root/scripts/with-xvfb.sh" "$root/tests/wine/run-wine-scenario.sh" \
    --server "$root/server/sample/kiv.lic" "$bin" "$work/shots" service-life-cycle \
    norvane_wine_driver.exe service-life-cycle >"$work/out" 2>&1 || {
    echo "bench-service-start: the scenario failed:" >&2
    cat "$work/out" >&2
    return 1
  }
  grep -a 'start:' "$work/out" | tee -a "$file"
}

# Median, lowest and highest of the numbers on standard input.
spread() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %d ms (%d to %d, %d starts)", m, v[1], v[NR], NR }'
}

summary() {
  local label=$1 file=$2
  echo "$label:"
  echo "  Start pressed to running shown:               $(sed -n 's/.*Start pressed to running shown \([0-9]*\) ms.*/\1/p' "$file" | spread)"
  echo "  server reported running to running shown:     $(sed -n 's/.*server reported running to running shown \([0-9]*\) ms.*/\1/p' "$file" | spread)"
}

for i in $(seq 1 "$runs"); do
  echo "run $i, every core ($(nproc)):"
  run "$work/all" env
  echo "run $i, taskset -c 0,1:"
  run "$work/two" taskset -c 0,1
done
echo
summary "every core ($(nproc))" "$work/all"
summary "taskset -c 0,1" "$work/two"
