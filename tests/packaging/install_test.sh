#!/usr/bin/env bash
# cmake --install into a temporary prefix: the layout, the links, the
# program directory var/lib/kiv, the desktop entry, kiv_report and kiv_mgr
# answering --version, and the installed kiv_mgr, started through its
# starter in bin/ from elsewhere under Xvfb, taking the program directory's
# kiv_lsrv as its default server path.
# Runs under scripts/with-xvfb.sh.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
source "$(dirname "$0")/../gui/e2e_lib.sh"

start_work_dir

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
programs="$prefix/lib/kiv"
program_dir="$prefix/var/lib/kiv"

for program in kiv_mgr kiv_lsrv kiv_stop kiv_query kiv_client kiv_report; do
  [ -x "$programs/$program" ] || fail "$programs/$program is not installed"
  [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
  [ "$(readlink "$program_dir/$program")" = "$programs/$program" ] || fail "$program_dir/$program is no link to the program"
done
[ "$(readlink "$program_dir/kiv.lic")" = "$prefix/etc/kiv/kiv.lic" ] || fail "$program_dir/kiv.lic: $(readlink "$program_dir/kiv.lic")"
[ "$(readlink "$program_dir/server.log")" = ../../log/kiv/server.log ] || fail "$program_dir/server.log: $(readlink "$program_dir/server.log")"
[ -d "$prefix/var/log/kiv" ] && [ -d "$prefix/var/run/kiv" ] || fail "no log folder or socket folder"
grep -qx "SOCKET $prefix/var/run/kiv/kiv.sock" "$prefix/etc/kiv/kiv.lic" || fail "license file: $(grep SOCKET "$prefix/etc/kiv/kiv.lic")"
grep -qx "ExecStart=$programs/kiv_lsrv $prefix/etc/kiv/kiv.lic $prefix/var/log/kiv/server.log" \
  "$prefix/lib/systemd/system/kiv-lsrv.service" || fail "the unit's ExecStart: $(grep ExecStart "$prefix/lib/systemd/system/kiv-lsrv.service")"
grep -qx "d $prefix/var/run/kiv 2775 kiv kiv -" "$prefix/lib/tmpfiles.d/kiv.conf" || fail "tmpfiles: $(cat "$prefix/lib/tmpfiles.d/kiv.conf")"
for tool in kiv_lsrv kiv_stop kiv_query kiv_client kiv_report; do
  link="$prefix/bin/$tool"
  [ -L "$link" ] || fail "$link is not a link"
  [ "$(readlink "$link")" = "../lib/kiv/$tool" ] || fail "$link points at $(readlink "$link")"
  [ "$(realpath "$link")" = "$(realpath "$programs/$tool")" ] || fail "$link does not reach the program"
done
grep -qx "exec \"$program_dir/kiv_mgr\" \"\$@\"" "$prefix/bin/kiv_mgr" || fail "the starter: $(cat "$prefix/bin/kiv_mgr")"
[ -f "$prefix/etc/X11/app-defaults/ServerManager" ] || fail "no app-defaults file"
for doc in README.md copyright changelog.gz license-server.md; do
  [ -f "$prefix/share/doc/kiv/$doc" ] || fail "no share/doc/kiv/$doc"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' <(head -n 1 "$prefix/share/doc/kiv/copyright") ||
  fail "the copyright file is not in the machine-readable format"
desktop="$prefix/share/applications/kiv_mgr.desktop"
grep -qx "Exec=$program_dir/kiv_mgr" "$desktop" || fail "desktop entry: $(grep Exec "$desktop")"
grep -qx "Icon=kiv_mgr" "$desktop" || fail "desktop entry names no icon"
for size in 16 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x$size/apps/kiv_mgr.png"
  [[ "$(file "$icon")" == *"PNG image data, $size x $size"* ]] || fail "$icon: $(file "$icon")"
done
[[ "$(file "$prefix/share/icons/hicolor/scalable/apps/kiv_mgr.svg")" == *"SVG Scalable Vector Graphics"* ]] || fail "no scalable icon"

version=$("$prefix/bin/kiv_report" --version) || fail "installed kiv_report --version failed"
[[ "$version" == "kiv_report (KIV License Server Manager) "* ]] || fail "kiv_report --version said: $version"
version=$(env -u DISPLAY "$programs/kiv_mgr" --version) || fail "kiv_mgr --version needed a display"
[[ "$version" == "kiv_mgr (KIV License Server Manager) "* ]] || fail "kiv_mgr --version said: $version"
help=$(env -u DISPLAY "$programs/kiv_mgr" -h) || fail "kiv_mgr -h needed a display"
[[ "$help" == "usage: kiv_mgr "* ]] || fail "kiv_mgr -h said: $help"
status=0
"$programs/kiv_mgr" --bogus 2>"$work/bogus.err" || status=$?
[ "$status" -eq 2 ] || fail "kiv_mgr --bogus ended with $status"
grep -q "kiv_mgr: unknown option '--bogus'" "$work/bogus.err" || fail "kiv_mgr --bogus said: $(cat "$work/bogus.err")"

# Started through its starter from another directory, the manager works in
# the program directory: OK stores that directory's server as its path.
# The X toolkit's options still reach the toolkit.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && exec "$prefix/bin/kiv_mgr" -geometry +40+30 -xrm '*okbtn.width: 100') &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "the installed kiv_mgr showed no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$X" -eq 40 ] && [ "$Y" -eq 30 ] || fail "-geometry +40+30 put the window at $X,$Y"
# The icon is set right after the window is realized: wait for it briefly.
icon=
for _ in $(seq 20); do
  icon=$(xprop -id "$wid" -f _NET_WM_ICON 32c ' = $0, $1\n' _NET_WM_ICON)
  [ "$icon" = "_NET_WM_ICON(CARDINAL) = 16, 16" ] && break
  sleep 0.1
done
[ "$icon" = "_NET_WM_ICON(CARDINAL) = 16, 16" ] || fail "no _NET_WM_ICON on the window: $icon"
hints=$(xprop -id "$wid" WM_HINTS)
grep -q 'bitmap id # to use for icon' <<<"$hints" || fail "no icon pixmap in WM_HINTS"
grep -q 'bitmap id # of mask for icon' <<<"$hints" || fail "no icon mask in WM_HINTS"
read -r ok_x ok_y < <(button_centre "$wid" 100 first)
xdotool mousemove "$ok_x" "$ok_y" click 1
wait_for_exit "$manager_pid"
manager_pid=
[ "$exit_status" -eq 0 ] || fail "OK ended the manager with status $exit_status"
settings="$program_dir/kiv_lsrv.bin"
[ -f "$settings" ] || fail "OK wrote no settings file in the program directory"
want="$program_dir/kiv_lsrv"
length=$(int_at "$settings" 0)
[ "$(bytes_at "$settings" 4 "$length")" = "$want" ] || fail "default server path is $(bytes_at "$settings" 4 "$length")"
[ -x "$want" ] || fail "the default server path names no program"
echo "install_test: 1 passed, 0 failed"
