#!/usr/bin/env bash
# Lays out the logs of the Wine tests of the "Server Log" page in OUT_DIR,
# each beside what kiv_report --style windows writes for it (NAME.expected)
# and its status text (NAME.status), and the hand-made log with its rows
# (handmade.rows) and status. In UTC, as Wine shows times here.
# Usage: make-logpage-expected.sh KIV_REPORT TESTDATA_LOG_DIR OUT_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: make-logpage-expected.sh KIV_REPORT TESTDATA_LOG_DIR OUT_DIR" >&2; exit 2; }
report=$1 logs=$2 out=$3
mkdir -p "$out"
root=$(cd "$(dirname "$0")/../.." && pwd)
cp "$logs/logpage.log" "$logs/nostart.log" "$out/"
# A log whose rows and status are written out by hand, not by kiv_report,
# which shares its reading with Norvane.
cp "$root/tests/wine/logpage/handmade.log" "$root/tests/wine/logpage/handmade.rows" \
  "$root/tests/wine/logpage/handmade.status" "$out/"
# A report longer than the list shows at once.
"$root/scripts/gen-big-log.sh" 400 >"$out/long.log"
for name in logpage nostart long; do
  TZ=UTC "$report" --style windows "$out/$name.log" >"$out/$name.expected"
  TZ=UTC "$report" --style windows --status "$out/$name.log" >"$out/$name.status"
done
