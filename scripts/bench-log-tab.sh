#!/usr/bin/env bash
# Benchmark of kiv_mgr's Server Log tab, in the real window under a
# private Xvfb: from pressing "Refresh" until the report is listed and the
# window idle, with TZ unset (as most desktops leave it). Generates a log
# of REQUESTS requests (default 1,000,000). Prints figures; not part of the
# test run.
# Usage: bench-log-tab.sh [REQUESTS] [BUILD_DIR]
set -euo pipefail

requests=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/bench}
case $requests in ''|*[!0-9]*) echo "usage: bench-log-tab.sh [REQUESTS] [BUILD_DIR]" >&2; exit 2 ;; esac
unset TZ

echo "bench-log-tab: building in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target log_tab_bench -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-log-tab: generating a log of $requests requests"
"$root/scripts/gen-big-log.sh" "$requests" >"$work/tab.log"
read -r rows ms < <("$root/scripts/with-xvfb.sh" "$build/bin/log_tab_bench" "$work/tab.log")
printf 'Server Log tab: %d records read and listed in %s ms (Refresh until the window is idle)\n' "$rows" "$ms"
