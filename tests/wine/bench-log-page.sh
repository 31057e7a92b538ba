#!/usr/bin/env bash
# Times Norvane's "Server Log" page under Wine on a generated log of
# REQUESTS requests (default 200,000, which gives about 100,000 records):
# the page's first show and Refresh, each until its handler has returned,
# on all cores and pinned to two. Prints figures only; not part of the test
# run. A screenshot of the page is left in BIN_DIR/log-page-bench.png.
# Usage: bench-log-page.sh [REQUESTS] [BIN_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
requests=${1:-200000}
bin=$(realpath "${2:-$root/build/default/bin}")
case $requests in ''|*[!0-9]*) echo "usage: bench-log-page.sh [REQUESTS] [BIN_DIR]" >&2; exit 2 ;; esac
[ -f "$bin/Norvane.exe" ] || { echo "bench-log-page: $bin/Norvane.exe not found; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/gen-big-log.sh" "$requests" >"$work/big.log"
echo "log: $requests requests, $(wc -l <"$work/big.log") lines, $(( $(stat -c %s "$work/big.log") / 1000000 )) MB"
export KIV_LOGPAGE_DATA=$work
run() {
  "$@" "$root/scripts/with-xvfb.sh" "$root/tests/wine/run-wine-scenario.sh" "$bin" "$work/shots" \
    log-page-bench norvane_wine_driver.exe log-page-bench | grep -a "Server Log page"
}
echo "all cores:      $(run env)"
echo "taskset -c 0,1: $(run taskset -c 0,1)"
cp "$work/shots/log-page-bench-log-page.png" "$bin/log-page-bench.png" 2>/dev/null || true
