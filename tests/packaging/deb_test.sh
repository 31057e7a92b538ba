#!/usr/bin/env bash
# The Debian package and the .tar.gz, made from the build into a temporary
# folder: the package's control data, maintainer scripts and contents,
# lintian without errors, warnings or hardening tags, the package unpacked
# with dpkg-deb -x (chroot_install_test.sh installs it): its kiv_mgr started
# by its full path under Xvfb, its man pages rendering with man -l; and the
# .tar.gz's folder, its kiv_mgr started through its desktop entry from
# where it was unpacked.
# Runs under scripts/with-xvfb.sh.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
source "$(dirname "$0")/../gui/e2e_lib.sh"

start_work_dir

# The build is done; CPack only installs it (no build step of its own).
(cd "$build_dir" && cpack --config CPackConfig.cmake -G DEB -B "$work/out" \
   -D CPACK_OUTPUT_FILE_PREFIX="$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
release=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
cmake -DBUILD_DIR="$build_dir" -DVERSION="$release" -DOUTPUT="$work/out/kiv-$release-Linux.tar.gz" \
  -P "$(dirname "$0")/../../packaging/make-portable-tgz.cmake" >"$work/tgz.log" 2>&1 || { cat "$work/tgz.log" >&2; fail "no .tar.gz"; }
deb=$(ls "$work"/out/kiv_*_amd64.deb 2>/dev/null | head -n 1)
tgz=$(ls "$work"/out/kiv-*-Linux.tar.gz 2>/dev/null | head -n 1)
[ -f "$deb" ] || fail "no .deb written: $(ls "$work/out")"
[ -f "$tgz" ] || fail "no .tar.gz written: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kiv ] || fail "package name $(field Package)"
[ "$(field Section)" = admin ] || fail "section $(field Section)"
[ "$(field Priority)" = optional ] || fail "priority $(field Priority)"
depends=$(field Depends)
for library in libxm4 libxt6 libx11-6 libc6 libstdc++6 procps adduser fonts-dejavu-core; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done
# (Outputs are taken whole before grep -q looks at them: under pipefail a
# writer cut short by grep's early exit would fail the check.)
info=$(dpkg-deb --info "$deb")
grep -q ' conffiles' <<<"$info" || fail "no conffiles in the package"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = "$(printf '/etc/X11/app-defaults/ServerManager\n/etc/kiv/kiv.lic')" ] ||
  fail "conffiles: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"
for script in postinst prerm postrm; do
  grep -q " $script" <<<"$info" || fail "no $script in the package"
done

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | grep . | sort >"$work/deb.list"
for path in usr/lib/kiv/kiv_mgr usr/lib/kiv/kiv_lsrv usr/lib/kiv/kiv_stop usr/lib/kiv/kiv_query \
            usr/lib/kiv/kiv_client usr/lib/kiv/kiv_report usr/bin/kiv_report usr/bin/kiv_mgr \
            var/lib/kiv/kiv_mgr var/lib/kiv/kiv.lic var/lib/kiv/server.log var/log/kiv etc/kiv/kiv.lic \
            lib/systemd/system/kiv-lsrv.service usr/lib/tmpfiles.d/kiv.conf \
            usr/share/man/man1/kiv_mgr.1.gz usr/share/doc/kiv/copyright usr/share/doc/kiv/changelog.gz \
            etc/X11/app-defaults/ServerManager usr/share/applications/kiv_mgr.desktop \
            usr/share/icons/hicolor/48x48/apps/kiv_mgr.png usr/share/icons/hicolor/256x256/apps/kiv_mgr.png \
            usr/share/icons/hicolor/scalable/apps/kiv_mgr.svg; do
  grep -qx "$path" "$work/deb.list" || fail "the package lacks $path"
done
dpkg-deb --contents "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' || fail "files not owned by root"

grep -qx './usr/lib/kiv/kiv.lic' "$work/deb.list" && fail "a license file below /usr would be replaced by every upgrade"
[ "$(dpkg-deb --contents "$deb" | awk '$6 == "./var/lib/kiv/kiv_mgr" { print $8 }')" = /usr/lib/kiv/kiv_mgr ] ||
  fail "/var/lib/kiv/kiv_mgr is no link to /usr/lib/kiv/kiv_mgr"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian failed"; }
if grep -q '^[EW]: \|hardening' "$work/lintian.log"; then cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; fi

# The .tar.gz: one folder, kiv_mgr beside its tools and a license file,
# its desktop entry naming no absolute path.
tar -tzf "$tgz" | sed 's|/$||' | sort >"$work/tgz.list"
for path in kiv_mgr kiv_lsrv kiv_stop kiv_query kiv_client kiv_report kiv.lic kiv_mgr.desktop man/man1/kiv_lsrv.1.gz; do
  grep -qx "kiv-$release/$path" "$work/tgz.list" || fail "the .tar.gz lacks kiv-$release/$path"
done
[ -z "$(grep -v "^kiv-$release\(/\|\$\)" "$work/tgz.list")" ] || fail "the .tar.gz holds more than its folder"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for page in kiv_mgr kiv_report kiv_lsrv kiv_stop kiv_query kiv_client; do
  text=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err") || fail "man -l $page.1.gz failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page.1.gz: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$text" || fail "man -l $page.1.gz rendered no NAME section"
  grep -q "$page" <<<"$text" || fail "man -l $page.1.gz does not name $page"
done
grep -qx "Exec=/var/lib/kiv/kiv_mgr" "$root/usr/share/applications/kiv_mgr.desktop" ||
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

# The unpacked .tar.gz started through its desktop entry's Exec= (the
# desktop file's escapes undone, %k its own path), from elsewhere: it takes
# its own folder as its program directory and saves its settings there.
mkdir "$work/unpacked" "$work/elsewhere"
tar -xzf "$tgz" -C "$work/unpacked"
portable="$work/unpacked/kiv-$release"
exec_line=$(sed -n 's/^Exec=//p' "$portable/kiv_mgr.desktop" | sed 's/\\\\/\\/g')
[[ "$exec_line" != */* || "$exec_line" == *'$(dirname'* ]] || fail "the .tar.gz's desktop entry names a path: $exec_line"
(cd "$work/elsewhere" && eval "exec ${exec_line//%k/\"\$portable/kiv_mgr.desktop\"}") &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "the .tar.gz's kiv_mgr showed no window"
read -r ok_x ok_y < <(button_centre "$wid" 100 first)
xdotool mousemove "$ok_x" "$ok_y" click 1
wait_for_exit "$manager_pid"
manager_pid=
[ "$exit_status" -eq 0 ] || fail "OK ended the .tar.gz's kiv_mgr with status $exit_status"
settings="$portable/kiv_lsrv.bin"
[ -f "$settings" ] || fail "the .tar.gz's kiv_mgr saved no settings beside itself"
[ "$(bytes_at "$settings" 4 "$(int_at "$settings" 0)")" = "$portable/kiv_lsrv" ] || fail "its server path is not beside it"
echo "deb_test: 1 passed, 0 failed"
