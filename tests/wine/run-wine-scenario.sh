#!/usr/bin/env bash
# Runs one Wine test in a fresh Wine prefix and a fresh program folder, both
# in a temporary directory: PROGRAM (the driver or the in-process test, from
# BIN_DIR) is copied there beside Norvane.exe and run with ARGs. Needs a
# display (run it under scripts/with-xvfb.sh). Screenshots that the program
# asks for are saved as SHOT_DIR/TEST-NAME.png. With --server LICENSE, our
# Windows server, query tool and client from BIN_DIR and LICENSE (as kiv.lic)
# are laid out there too. A KIVLicenseServer service that the test left
# behind is removed before the prefix ends.
# Usage: run-wine-scenario.sh [--server LICENSE] BIN_DIR SHOT_DIR TEST PROGRAM [ARG...]
set -euo pipefail
usage="usage: run-wine-scenario.sh [--server LICENSE] BIN_DIR SHOT_DIR TEST PROGRAM [ARG...]"
server_license=
if [ "${1:-}" = --server ]; then
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  server_license=$2
  shift 2
fi
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
bin_dir=$1 shot_dir=$2 scenario=$3 program=$4
shift 4
: "${DISPLAY:?run-wine-scenario: needs a display}"

# A step that fails says which it was.
trap 'echo "run-wine-scenario: $scenario: \"$BASH_COMMAND\" failed (status $?, line $LINENO)" >&2' ERR

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
watcher=
cleanup() {
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  if wine reg query 'HKLM\System\CurrentControlSet\Services\KIVLicenseServer' >/dev/null 2>&1; then
    wine sc stop KIVLicenseServer >/dev/null 2>&1 || true
    wine sc delete KIVLicenseServer >/dev/null 2>&1 || true
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

app=$work/app
mkdir -p "$app" "$shot_dir"
cp "$bin_dir/Norvane.exe" "$bin_dir/$program" "$app/"
if [ -n "$server_license" ]; then
  for tool in kiv_lsrv.exe kiv_query.exe kiv_client.exe; do
    [ -f "$bin_dir/$tool" ] || { echo "run-wine-scenario: $bin_dir/$tool is missing" >&2; exit 1; }
    cp "$bin_dir/$tool" "$app/"
  done
  cp "$server_license" "$app/kiv.lic"
fi

# Runs a step of the prefix's set-up; when it fails, says which and shows
# what it printed.
prepare() {
  local status=0
  "$@" >"$work/step.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  echo "run-wine-scenario: $scenario: \"$*\" failed (status $status):" >&2
  cat "$work/step.log" >&2
  exit 1
}
prepare wineboot -i
# A crash must fail the test, not wait for someone to close a dialog.
prepare wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
prepare wineserver -w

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
timeout 240 wine "$app/$program" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  import -window root "$shot_dir/$scenario-failure.png" 2>/dev/null || true
  echo "run-wine-scenario: $scenario failed (status $status); screen at $shot_dir/$scenario-failure.png" >&2
fi
exit "$status"
