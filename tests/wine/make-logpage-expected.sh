#!/usr/bin/env bash
# Lays out the logs of the Wine tests of the "Server Log" page in OUT_DIR,
# each beside what kiv_report --style windows writes for it (NAME.expected)
# and its status text (NAME.status). In UTC, as Wine shows times here.
# Usage: make-logpage-expected.sh KIV_REPORT TESTDATA_LOG_DIR OUT_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: make-logpage-expected.sh KIV_REPORT TESTDATA_LOG_DIR OUT_DIR" >&2; exit 2; }
report=$1 logs=$2 out=$3
mkdir -p "$out"
for name in logpage nostart; do
  cp "$logs/$name.log" "$out/$name.log"
  TZ=UTC "$report" --style windows "$logs/$name.log" >"$out/$name.expected"
  TZ=UTC "$report" --style windows --status "$logs/$name.log" >"$out/$name.status"
done
