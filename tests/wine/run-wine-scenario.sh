#!/usr/bin/env bash
# Runs one scenario of the Wine test driver against Norvane.exe in a fresh
# Wine prefix and a fresh program folder, both in a temporary directory.
# Needs a display (run it under scripts/with-xvfb.sh). Screenshots that the
# driver asks for are saved as SHOT_DIR/SCENARIO-NAME.png.
# Usage: run-wine-scenario.sh BIN_DIR SCENARIO SHOT_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run-wine-scenario.sh BIN_DIR SCENARIO SHOT_DIR" >&2; exit 2; }
bin_dir=$1 scenario=$2 shot_dir=$3
: "${DISPLAY:?run-wine-scenario: needs a display}"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
watcher=
cleanup() {
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

app=$work/app
mkdir -p "$app" "$shot_dir"
cp "$bin_dir/Norvane.exe" "$bin_dir/norvane_wine_driver.exe" "$app/"

wineboot -i >/dev/null 2>&1
# A crash must fail the test, not wait for someone to close a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w

# Turns the driver's screenshot requests into screenshots.
(
  while :; do
    for request in "$app"/*.shot-request; do
      [ -e "$request" ] || continue
      name=$(basename "$request" .shot-request)
      import -window root "$shot_dir/$scenario-$name.png" 2>/dev/null || true
      rm -f "$request"
      : >"$app/$name.shot-done"
    done
    sleep 0.1
  done
) &
watcher=$!

status=0
timeout 240 wine "$app/norvane_wine_driver.exe" "$scenario" || status=$?
if [ "$status" -ne 0 ]; then
  import -window root "$shot_dir/$scenario-failure.png" 2>/dev/null || true
  echo "run-wine-scenario: $scenario failed (status $status); screen at $shot_dir/$scenario-failure.png" >&2
fi
exit "$status"
