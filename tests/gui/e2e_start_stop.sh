#!/usr/bin/env bash
# End-to-end run of the built kiv_mgr beside our kiv_lsrv and kiv_stop:
# clicks "Start" and sees the server process appear, clicks "Stop" and sees
# it go. Runs under scripts/with-xvfb.sh.
# Usage: e2e_start_stop.sh BIN_DIR SCREENSHOT
set -euo pipefail
bin_dir=$1 screenshot=$2
source "$(dirname "$0")/e2e_lib.sh"

work=$(mktemp -d)
app="$work/app"
manager_pid=

# Live kiv_lsrv processes running in directory $1 (an ended one that is not
# yet collected does not count).
servers_in() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2>/dev/null)" = kiv_lsrv ] || continue
    [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$1" ] || continue
    [ "$(sed 's/.*) \(.\).*/\1/' "$proc/stat" 2>/dev/null)" = Z ] && continue
    echo "${proc#/proc/}"
  done
}

cleanup() {
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null || true
  for pid in $(servers_in "$app"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Prints "X Y", the centre of the N-th (from 1, left to right) of the four
# server buttons: the 100-pixel-wide buttons of the row just above the
# lowest one (OK and Cancel).
server_button_centre() {
  local wid=$1 n=$2
  xwininfo -tree -id "$wid" |
    sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-\{0,1\}[0-9]*+-\{0,1\}[0-9]* *+\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\)$/\1 \2 \3 \4/p' |
    awk '$1 == 100' | sort -k4,4n -k3,3n | awk -v n="$n" '
      { x[NR] = $3; y[NR] = $4; h[NR] = $2; rows[$4] = 1 }
      END {
        for (r in rows) ys[++k] = r + 0
        # The second-largest y: the row above OK/Cancel.
        for (i = 1; i <= k; i++) if (ys[i] > lowest) lowest = ys[i]
        for (i = 1; i <= k; i++) if (ys[i] < lowest && ys[i] > row) row = ys[i]
        for (i = 1; i <= NR; i++) if (y[i] == row && ++seen == n) print x[i] + 50, y[i] + int(h[i] / 2)
      }'
}

wait_for() {  # wait_for DESCRIPTION COMMAND...: up to 10 s
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}

server_running() { [ -n "$(servers_in "$app")" ]; }
server_gone() { [ -z "$(servers_in "$app")" ]; }

mkdir "$app"
for program in kiv_mgr kiv_lsrv kiv_stop; do cp "$bin_dir/$program" "$app/"; done
printf 'FEATURE CADpro 5\nFEATURE MeshGen 2\n' >"$app/kiv.lic"

(cd "$work" && exec "$app/kiv_mgr") &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "no window titled KIV License Server Manager"
server_gone || fail "a server runs before Start"

read -r start_x start_y < <(server_button_centre "$wid" 3)
read -r stop_x stop_y < <(server_button_centre "$wid" 4)
[ -n "${start_x:-}" ] && [ -n "${stop_x:-}" ] || fail "the Start and Stop buttons were not found"

xdotool mousemove "$start_x" "$start_y" click 1
wait_for "no server appeared after Start" server_running
pid=$(servers_in "$app")
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
[ "$args" = "./kiv_lsrv kiv.lic server.log " ] || fail "the server was started as: $args"
# The manager pauses one second, then shows the status with Stop pressable.
sleep 2
eval "$(xdotool getwindowgeometry --shell "$wid")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$screenshot"

xdotool mousemove "$stop_x" "$stop_y" click 1
wait_for "the server still runs after Stop" server_gone
[ -s "$app/server.log" ] || fail "the server wrote no log"
kill -0 "$manager_pid" 2>/dev/null || fail "the manager ended"

echo "e2e_start_stop: 1 passed, 0 failed"
