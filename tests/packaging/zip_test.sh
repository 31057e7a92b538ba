#!/usr/bin/env bash
# The Windows .zip, packed by the build's rule into a temporary folder: it
# holds Norvane.exe, every Windows server program the build made, kiv.lic,
# README.txt and LICENSE.txt in CR LF, and the Norvane.exe unpacked from it
# starts under Wine (the first-start scenario of our Win32 driver, in a
# fresh Wine prefix). Runs under scripts/with-xvfb.sh.
# Usage: zip_test.sh BIN_DIR SOURCE_DIR SHOT_DIR
set -euo pipefail
bin_dir=$1 source_dir=$2 shot_dir=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zip="$work/kiv-windows.zip"
cmake -DBIN_DIR="$bin_dir" -DSOURCE_DIR="$source_dir" -DWORK_DIR="$work/stage" -DZIP_FILE="$zip" \
      -DFOLDER=kiv-windows -P "$source_dir/packaging/make-windows-zip.cmake" >"$work/zip.log" 2>&1 ||
  { cat "$work/zip.log" >&2; fail "packing the zip failed"; }

unzip -Z1 "$zip" | sort >"$work/zip.list"
expected=(kiv-windows/ kiv-windows/Norvane.exe kiv-windows/kiv.lic kiv-windows/README.txt kiv-windows/LICENSE.txt)
for program in kiv_lsrv.exe kiv_stop.exe kiv_query.exe kiv_client.exe kiv_report.exe; do
  [ -f "$bin_dir/$program" ] && expected+=("kiv-windows/$program")
done
printf '%s\n' "${expected[@]}" | sort | diff - "$work/zip.list" >&2 || fail "the zip holds other files"

unzip -q "$zip" -d "$work/unpacked"
folder="$work/unpacked/kiv-windows"
for text in kiv.lic README.txt LICENSE.txt; do
  [ -s "$folder/$text" ] || fail "$text is empty"
  awk '!/\r$/ { bad = 1 } END { exit bad }' "$folder/$text" || fail "$text has a line not ended by CR LF"
done
cmp <(tr -d '\r' <"$folder/kiv.lic") "$source_dir/server/sample/kiv.lic" || fail "kiv.lic differs from the sample"
for program in "$folder"/*.exe; do
  [[ "$(file "$program")" == *"PE32+ executable ("*") x86-64"* ]] || fail "$(basename "$program"): $(file "$program")"
done

# Norvane.exe from the zip, beside the driver that starts and checks it.
mkdir "$work/from-zip"
cp "$folder"/* "$work/from-zip/"
cp "$bin_dir/norvane_wine_driver.exe" "$work/from-zip/"
bash "$source_dir/tests/wine/run-wine-scenario.sh" "$work/from-zip" "$shot_dir" zip-first-start \
  norvane_wine_driver.exe first-start || fail "Norvane.exe from the zip did not pass its first start"
echo "zip_test: 1 passed, 0 failed"
