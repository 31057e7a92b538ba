#!/usr/bin/env bash
# Runs one scenario of kiv_service_test.exe in a fresh Wine prefix, with
# kiv_lsrv.exe, kiv_query.exe and kiv_client.exe in a program folder whose
# name holds a blank. The service is deleted by the test itself; the prefix
# is shut down and removed afterwards.
# Usage: run-service-test.sh BIN_DIR SCENARIO
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: run-service-test.sh BIN_DIR SCENARIO" >&2; exit 2; }
bin_dir=$1 scenario=$2

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

app="$work/kiv app"
mkdir -p "$app"
for program in kiv_lsrv.exe kiv_query.exe kiv_client.exe kiv_service_test.exe; do
  cp "$bin_dir/$program" "$app/"
done

wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w

timeout 240 wine "$app/kiv_service_test.exe" "$scenario"
