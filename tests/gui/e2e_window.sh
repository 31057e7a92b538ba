#!/usr/bin/env bash
# End-to-end run of the built kiv_mgr: the name check, the window, and OK
# writing the settings file. Runs under scripts/with-xvfb.sh.
# Usage: e2e_window.sh BIN_DIR SCREENSHOT
set -euo pipefail
bin_dir=$1 screenshot=$2
source "$(dirname "$0")/e2e_lib.sh"

start_work_dir

# The name check refuses a name holding the server's, before any display
# connection: DISPLAY is unset, so reaching the toolkit would fail.
mkdir "$work/kiv_lsrv"
cp "$bin_dir/kiv_mgr" "$work/kiv_lsrv_mgr"
cp "$bin_dir/kiv_mgr" "$work/kiv_lsrv/kiv_mgr"
expected="The license server manager name cannot include string of kiv_lsrv"
for refused in "$work/kiv_lsrv_mgr" "$work/kiv_lsrv/kiv_mgr"; do
  status=0
  message=$(env -u DISPLAY "$refused" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$refused exited with $status"
  [ "$message" = "$expected" ] || fail "$refused said: $message"
done

# A fresh directory: default paths; OK writes them with the geometry.
app="$work/app"
mkdir "$app"
cp "$bin_dir/kiv_mgr" "$app/kiv_mgr"
(cd "$work" && exec "$app/kiv_mgr") &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "no window titled KIV License Server Manager"
eval "$(xdotool getwindowgeometry --shell "$wid")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$screenshot"

read -r ok_x ok_y < <(button_centre "$wid" 100 first)
xdotool mousemove "$ok_x" "$ok_y" click 1
wait_for_exit "$manager_pid"
status=$exit_status
manager_pid=
[ "$status" -eq 0 ] || fail "OK ended the manager with status $status"

settings="$app/kiv_lsrv.bin"
[ -f "$settings" ] || fail "OK wrote no settings file"
offset=0 total=0
for name in kiv_lsrv kiv_query kiv.lic server.log; do
  want="$app/$name"
  length=$(int_at "$settings" $offset)
  [ "$length" -eq ${#want} ] || fail "length of $name is $length"
  got=$(bytes_at "$settings" $((offset + 4)) "$length")
  [ "$got" = "$want" ] || fail "stored path '$got', expected '$want'"
  offset=$((offset + 4 + length))
  total=$((total + length))
done
size=$(stat -c %s "$settings")
[ "$size" -eq $((32 + total)) ] || fail "settings file is $size bytes"
[ "$(int_at "$settings" $offset)" -eq "$WIDTH" ] || fail "stored width is not $WIDTH"
[ "$(int_at "$settings" $((offset + 4)))" -eq "$HEIGHT" ] || fail "stored height is not $HEIGHT"
[ "$(int_at "$settings" $((offset + 8)))" -eq "$X" ] || fail "stored x is not $X"
[ "$(int_at "$settings" $((offset + 12)))" -eq "$Y" ] || fail "stored y is not $Y"
ls "$app" | grep -q 'kiv_lsrv.bin.' && fail "a temporary settings file was left"

# Cancel ends without writing.
rm "$settings"
"$app/kiv_mgr" &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "no window on the second start"
read -r cancel_x cancel_y < <(button_centre "$wid" 100 last)
xdotool mousemove "$cancel_x" "$cancel_y" click 1
wait_for_exit "$manager_pid"
status=$exit_status
manager_pid=
[ "$status" -eq 0 ] || fail "Cancel ended the manager with status $status"
[ ! -e "$settings" ] || fail "Cancel wrote the settings file"

# An empty settings file: the window opens at the size of the first start
# (no geometry was read), not at a height of a few pixels.
: >"$settings"
"$app/kiv_mgr" &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "no window with an empty settings file"
first_width=$WIDTH first_height=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "${WIDTH}x${HEIGHT}" = "${first_width}x${first_height}" ] ||
  fail "with an empty settings file the window is ${WIDTH}x${HEIGHT}, not ${first_width}x${first_height}"
read -r cancel_x cancel_y < <(button_centre "$wid" 100 last)
xdotool mousemove "$cancel_x" "$cancel_y" click 1
wait_for_exit "$manager_pid"
manager_pid=

echo "e2e_window: 1 passed, 0 failed"
