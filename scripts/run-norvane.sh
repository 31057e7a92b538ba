#!/usr/bin/env bash
# Runs the Windows manager Norvane.exe under Wine, from the folder
# demo-windows/ of this repository, where it is laid out beside our Windows
# server kiv_lsrv.exe, kiv_query.exe, kiv_client.exe and the sample license
# file kiv.lic, so that its default paths point at real files: Install and
# Start run the real server as a service of Wine's service manager.
#
# With DISPLAY set, the sheet opens on that display and the command returns
# when it is closed; the Wine prefix is $WINEPREFIX, or else wine-prefix/
# beside the program's bin/ folder, made on first use. A service installed
# there stays installed (and starts with Wine) until Uninstall removes it.
#
# Without a display, it runs on a private Xvfb in a fresh Wine prefix whose
# programs share one Wine desktop (so the sheet has its caption), saves a
# screenshot of the sheet, closes it with Cancel (which writes kiv_lsrv.bin
# beside the program, as every close does) and prints the screenshot's path.
#
# Usage: run-norvane.sh [NORVANE_EXE] [SCREENSHOT]
#   NORVANE_EXE  default: build/default/bin/Norvane.exe of this repository;
#                the server's programs are taken from the same folder
#   SCREENSHOT   default: norvane-screenshot.png in demo-windows/
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
built=$(realpath -m "${1:-$repo/build/default/bin/Norvane.exe}")
bin_dir=$(dirname "$built")
[ -f "$built" ] || { echo "run-norvane: $built not found; build first (cmake --build build/default)" >&2; exit 1; }
layout=$repo/demo-windows
mkdir -p "$layout"
cp "$built" "$layout/Norvane.exe"
for program in kiv_lsrv.exe kiv_query.exe kiv_client.exe; do
  if [ -f "$bin_dir/$program" ]; then
    cp "$bin_dir/$program" "$layout/"
  else
    echo "run-norvane: $bin_dir/$program not found: Norvane's default path to it names no file" >&2
  fi
done
cp "$repo/server/sample/kiv.lic" "$layout/kiv.lic"
exe=$layout/Norvane.exe
shot=$(realpath -m "${2:-$layout/norvane-screenshot.png}")

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ -n "${DISPLAY:-}" ]; then
  export WINEPREFIX=${WINEPREFIX:-$(dirname "$bin_dir")/wine-prefix}
  if [ ! -d "$WINEPREFIX" ]; then
    echo "run-norvane: preparing the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  exec wine "$exe"
fi

driver=$bin_dir/norvane_wine_driver.exe
[ -f "$driver" ] || { echo "run-norvane: $driver not found (it is built with Norvane.exe)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 680x490 /f >/dev/null 2>&1
wineserver -w

headless() {
  set -euo pipefail
  trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
  wine "$exe" &
  wine "$driver" wait-for-sheet >"$work/driver.log" || { cat "$work/driver.log" >&2; return 1; }
  # The sheet is on the screen once two screenshots in a row agree.
  local previous=$work/previous.png attempt
  import -window root -crop 680x490+0+0 +repage "$previous"
  for attempt in $(seq 1 40); do
    sleep 0.25
    import -window root -crop 680x490+0+0 +repage "$shot"
    [ "$(compare -metric AE "$previous" "$shot" null: 2>&1 || true)" = 0 ] && break
    cp "$shot" "$previous"
  done
  wine "$driver" close-sheet >"$work/driver.log" || { cat "$work/driver.log" >&2; return 1; }
  wait
  echo "run-norvane: screenshot saved to $shot"
}
export -f headless
export exe driver shot work
"$repo/scripts/with-xvfb.sh" bash -c headless
