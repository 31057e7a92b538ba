#!/usr/bin/env bash
# Measures Norvane's Start under Wine against our real server: how long after
# kiv_lsrv.exe reported SERVICE_RUNNING the page shows "Server is running",
# and how long after the press. Runs the Wine scenario service-life-cycle
# (two starts each run) with TZ unset, on every core and then pinned to
# cores 0 and 1, and prints the figures. It runs kiv_lsrv.exe, which the
# Unix tests' process-list scans would see: take the test lock
# (flock /tmp/kiv-suite.lock) when tests may run beside it. Not part of the
# test run.
# Usage: bench-service-start.sh [BIN_DIR]   (default: build/default/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/default/bin}
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
unset TZ

run() {
  "$@" "$root/scripts/with-xvfb.sh" "$root/tests/wine/run-wine-scenario.sh" \
    --server "$root/server/sample/kiv.lic" "$bin" "$shots" service-life-cycle \
    norvane_wine_driver.exe service-life-cycle | grep 'start:' || {
    echo "bench-service-start: the scenario failed" >&2
    return 1
  }
}

echo "every core ($(nproc)):"
run env
echo "taskset -c 0,1:"
run taskset -c 0,1
