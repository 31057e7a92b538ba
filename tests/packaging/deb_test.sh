#!/usr/bin/env bash
# The Debian package and the .tar.gz, made by CPack from the build into a
# temporary folder: the package's control data and contents, lintian
# without errors, the .tar.gz holding the same tree, and the package
# unpacked with dpkg-deb -x (never installed): its kiv_mgr started by its
# full path under Xvfb, its man pages rendering with man -l.
# Runs under scripts/with-xvfb.sh.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
source "$(dirname "$0")/../gui/e2e_lib.sh"

start_work_dir

# The build is done; CPack only installs it (no build step of its own).
(cd "$build_dir" && cpack --config CPackConfig.cmake -G "DEB;TGZ" -B "$work/out" \
   -D CPACK_OUTPUT_FILE_PREFIX="$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/kiv_*_amd64.deb 2>/dev/null | head -n 1)
tgz=$(ls "$work"/out/kiv-*-Linux.tar.gz 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no .deb written: $(ls "$work/out")"
[ -f "$tgz" ] || fail "no .tar.gz written: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kiv ] || fail "package name $(field Package)"
[ "$(field Section)" = admin ] || fail "section $(field Section)"
[ "$(field Priority)" = optional ] || fail "priority $(field Priority)"
depends=$(field Depends)
for library in libxm4 libxt6 libx11-6 libc6 libstdc++6; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done
# (Outputs are taken whole before grep -q looks at them: under pipefail a
# writer cut short by grep's early exit would fail the check.)
info=$(dpkg-deb --info "$deb")
grep -q ' conffiles' <<<"$info" || fail "no conffiles in the package"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/X11/app-defaults/ServerManager ] ||
  fail "conffiles: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | grep . | sort >"$work/deb.list"
for path in usr/lib/kiv/kiv_mgr usr/lib/kiv/kiv_lsrv usr/lib/kiv/kiv_stop usr/lib/kiv/kiv_query \
            usr/lib/kiv/kiv_client usr/lib/kiv/kiv_report usr/lib/kiv/kiv.lic usr/bin/kiv_report \
            usr/share/man/man1/kiv_mgr.1.gz usr/share/doc/kiv/copyright usr/share/doc/kiv/changelog.gz \
            etc/X11/app-defaults/ServerManager usr/share/applications/kiv_mgr.desktop \
            usr/share/icons/hicolor/48x48/apps/kiv_mgr.png; do
  grep -qx "$path" "$work/deb.list" || fail "the package lacks $path"
done
dpkg-deb --contents "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' || fail "files not owned by root"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian failed"; }
if grep -q '^E: ' "$work/lintian.log"; then cat "$work/lintian.log" >&2; fail "lintian found errors"; fi

# The .tar.gz holds the same tree below one folder.
tar -tzf "$tgz" | sed 's|^[^/]*/||; s|/$||' | grep . | sort >"$work/tgz.list"
diff "$work/deb.list" "$work/tgz.list" >&2 || fail "the .tar.gz and the .deb hold different trees"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for page in kiv_mgr kiv_report kiv_lsrv kiv_stop kiv_query kiv_client; do
  text=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err") || fail "man -l $page.1.gz failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page.1.gz: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$text" || fail "man -l $page.1.gz rendered no NAME section"
  grep -q "$page" <<<"$text" || fail "man -l $page.1.gz does not name $page"
done
grep -qx "Exec=/usr/lib/kiv/kiv_mgr" "$root/usr/share/applications/kiv_mgr.desktop" ||
  fail "desktop entry: $(grep Exec "$root/usr/share/applications/kiv_mgr.desktop")"

manager="$root/usr/lib/kiv/kiv_mgr"
version=$(env -u DISPLAY "$manager" --version) || fail "the package's kiv_mgr --version failed"
(cd "$work" && exec "$manager") &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "the package's kiv_mgr showed no window"
read -r cancel_x cancel_y < <(button_centre "$wid" 100 last)
xdotool mousemove "$cancel_x" "$cancel_y" click 1
wait_for_exit "$manager_pid"
manager_pid=
[ "$exit_status" -eq 0 ] || fail "Cancel ended the package's kiv_mgr with status $exit_status"
echo "deb_test: 1 passed, 0 failed"
