#!/usr/bin/env bash
# Builds the Unix manager, our server and its tools, lays out the demo
# directory and starts kiv_mgr in it. With no X display it runs the manager
# under Xvfb, saves a screenshot and prints its path. Each stage prints one
# line; their whole output goes to the log named at the start.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
demo="$root/demo"
mkdir -p "$root/build"
log="$root/build/run-demo.log"
: >"$log"
echo "run-demo: the full output goes to $log"

# Runs one stage, its output to the log; on failure shows the log's end.
stage() {
  local what=$1
  shift
  printf '  %s ... ' "$what"
  if "$@" >>"$log" 2>&1; then
    echo done
  else
    echo failed
    echo "run-demo: $what failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

deps=(--unix)
[ -n "${DISPLAY:-}" ] || deps+=(--headless)
# Installing may ask for a password: this stage keeps its terminal.
printf '  checking the Debian packages ... '
if ! bash scripts/install-deps.sh "${deps[@]}" 2>>"$log" | tee -a "$log" | grep '^install-deps: ' | tail -n 1; then
  echo "run-demo: installing the Debian packages failed; see $log" >&2
  exit 1
fi
stage "configuring (build/unix)" cmake --preset unix
stage "building kiv_mgr, kiv_report and the server programs" cmake --build --preset unix -j "$(nproc)"
stage "laying out $demo" bash scripts/make-demo.sh "$root/build/unix/bin" "$demo"

cd "$demo"
if [ -n "${DISPLAY:-}" ]; then
  echo "run-demo: started $demo/kiv_mgr on display $DISPLAY; it runs until you press OK or Cancel."
  exec "$demo/kiv_mgr" >>"$log" 2>&1
fi

screenshot="$demo/kiv_mgr.png"
stage "running kiv_mgr under Xvfb for a screenshot" bash "$root/scripts/with-xvfb.sh" bash -c '
  source "$1/tests/gui/e2e_lib.sh"
  "$2/kiv_mgr" & pid=$!
  wid=$(wait_for_manager_window) || fail "kiv_mgr showed no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$3"
  kill "$pid"
' _ "$root" "$demo" "$screenshot"
echo "run-demo: no X display, so kiv_mgr ran under Xvfb; its screenshot is $screenshot"
