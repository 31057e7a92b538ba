#!/usr/bin/env bash
# Builds everything, lays out the demo directory and starts kiv_mgr in it.
# With no X display it runs the manager under Xvfb, saves a screenshot and
# prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh
demo="$root/demo"
bash scripts/make-demo.sh "$root/build/default/bin" "$demo"
cd "$demo"
export XAPPLRESDIR="$demo/"

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting $demo/kiv_mgr"
  exec "$demo/kiv_mgr"
fi

screenshot="$demo/kiv_mgr.png"
bash "$root/scripts/with-xvfb.sh" bash -c '
  source "$1/tests/gui/e2e_lib.sh"
  "$2/kiv_mgr" & pid=$!
  wid=$(wait_for_manager_window) || fail "kiv_mgr showed no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$3"
  kill "$pid"
' _ "$root" "$demo" "$screenshot"
echo "No X display: kiv_mgr ran under Xvfb. Screenshot: $screenshot"
