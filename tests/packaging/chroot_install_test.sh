#!/usr/bin/env bash
# The .deb installed for real in a fresh Debian chroot made with mmdebstrap
# from Debian's packages, and used as an administrator who is not root:
# dpkg -i; as a user in group kiv, kiv_mgr (from PATH) under Xvfb, Start
# runs the server with its lock, socket and log outside /usr, OK saves the
# settings in the program directory, kiv_stop ends it; the service's own
# command as the user kiv, queried and stopped by that administrator;
# systemd-analyze verify on the unit; an edited /etc/kiv/kiv.lic kept by a
# reinstall; a purge that leaves nothing of the package.
# Needs root, mmdebstrap and private mounts: where one is missing the test
# says why and is skipped (status 77).
# Usage: chroot_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1 source_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root (a chroot, its mounts and dpkg in it)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/install-deps.sh installs it)"
why=$(unshare --mount --pid --net --fork true 2>&1) || skip "no private mounts on this machine: $why"

work=$(mktemp -d /tmp/chroot_install_test.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT

(cd "$build_dir" && cpack --config CPackConfig.cmake -G DEB -B "$work/out" -D CPACK_OUTPUT_FILE_PREFIX="$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/kiv_*_amd64.deb)

# The chroot gets the package's dependencies from the archive, as apt
# would, and what the test drives it with; dpkg -i then installs the .deb.
depends=$(dpkg-deb --field "$deb" Depends | sed 's/([^)]*)//g; s/ //g')
mirror=()
[ -f /etc/apt/sources.list.d/debian.sources ] && mirror=(/etc/apt/sources.list.d/debian.sources)
echo "chroot_install_test: making a Debian chroot with mmdebstrap (a few minutes)"
mmdebstrap --variant=apt --mode=root --include="$depends,systemd,xvfb,xauth,xdotool,x11-utils" \
  bookworm "$work/root" "${mirror[@]}" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap failed"; }

mkdir "$work/files"
cp "$deb" "$work/files/kiv.deb"
cp "$source_dir/tests/gui/e2e_lib.sh" "$work/files/e2e_lib.sh"
cat >"$work/files/inside.sh" <<'INSIDE'
set -euo pipefail
source /tmp/e2e_lib.sh
export LC_ALL=C.UTF-8
as_alice() { setpriv --reuid=alice --regid=alice --init-groups --reset-env env DISPLAY=:7 "$@"; }
wait_for() {  # wait_for DESCRIPTION COMMAND...: up to 20 s
  local what=$1
  shift
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
# The centre of the N-th of the four server buttons (the row of 100-pixel
# buttons above OK and Cancel).
server_button_centre() {
  xwininfo -tree -id "$1" |
    sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-\{0,1\}[0-9]*+-\{0,1\}[0-9]* *+\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\)$/\1 \2 \3 \4/p' |
    awk '$1 == 100' | sort -k4,4n -k3,3n | awk -v n="$2" '
      { x[NR] = $3; y[NR] = $4; h[NR] = $2; rows[$4] = 1 }
      END {
        for (r in rows) ys[++k] = r + 0
        for (i = 1; i <= k; i++) if (ys[i] > lowest) lowest = ys[i]
        for (i = 1; i <= k; i++) if (ys[i] < lowest && ys[i] > row) row = ys[i]
        for (i = 1; i <= NR; i++) if (y[i] == row && ++seen == n) print x[i] + 50, y[i] + int(h[i] / 2)
      }'
}
snapshot() { find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /run \) -prune -o -print | sort; }

snapshot >/tmp/before
dpkg -i /tmp/kiv.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -i failed"; }
getent passwd kiv >/dev/null || fail "no user kiv"
[ "$(stat -c %a:%U:%G /var/lib/kiv)" = 2775:root:kiv ] || fail "/var/lib/kiv is $(stat -c %a:%U:%G /var/lib/kiv)"
[ "$(stat -c %a:%G /var/log/kiv)" = 2775:kiv ] || fail "/var/log/kiv is $(stat -c %a:%G /var/log/kiv)"
[ "$(stat -c %a:%U /run/kiv)" = 2775:kiv ] || fail "/run/kiv is $(stat -c %a:%U /run/kiv 2>&1)"
[ "$(command -v kiv_mgr)" = /usr/bin/kiv_mgr ] || fail "kiv_mgr is not on PATH"
useradd --create-home --groups kiv alice
touch /tmp/installed

# An administrator in group kiv: Start, then OK.
Xvfb :7 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb_pid=$!
export DISPLAY=:7
wait_for "Xvfb did not start" xdpyinfo >/dev/null 2>&1
(cd /home/alice && exec setpriv --reuid=alice --regid=alice --init-groups env DISPLAY=:7 HOME=/home/alice kiv_mgr) \
  2>/tmp/kiv_mgr.err &
manager_pid=$!
wid=$(wait_for_manager_window) || fail "kiv_mgr showed no window: $(cat /tmp/kiv_mgr.err)"
read -r start_x start_y < <(server_button_centre "$wid" 3)
[ -n "${start_x:-}" ] || fail "no Start button found"
xdotool mousemove "$start_x" "$start_y" click 1
wait_for "Start made no socket /run/kiv/kiv.sock: $(cat /var/log/kiv/server.log 2>&1)" test -S /run/kiv/kiv.sock
[ "$(stat -c %U /run/kiv/kiv.sock)" = alice ] || fail "the socket belongs to $(stat -c %U /run/kiv/kiv.sock)"
[ -f /run/kiv/kiv.sock.lock ] || fail "no lock file beside the socket"
wait_for "no start line in /var/log/kiv/server.log" grep -q '^Start at     : ' /var/log/kiv/server.log
[ -z "$(find /usr /etc -newer /tmp/installed -print -quit)" ] || fail "Start wrote below /usr or /etc: $(find /usr /etc -newer /tmp/installed)"
pgrep -u alice -x kiv_lsrv >/dev/null || fail "no kiv_lsrv of alice runs"
read -r ok_x ok_y < <(button_centre "$wid" 100 first)
xdotool mousemove "$ok_x" "$ok_y" click 1
wait_for_exit "$manager_pid"
[ "$exit_status" -eq 0 ] || fail "OK ended kiv_mgr with $exit_status"
[ -f /var/lib/kiv/kiv_lsrv.bin ] || fail "OK saved no /var/lib/kiv/kiv_lsrv.bin"
[ "$(stat -c %U:%G /var/lib/kiv/kiv_lsrv.bin)" = alice:kiv ] || fail "the settings file is $(stat -c %U:%G /var/lib/kiv/kiv_lsrv.bin)"
want=/var/lib/kiv/kiv_lsrv
[ "$(bytes_at /var/lib/kiv/kiv_lsrv.bin 4 "$(int_at /var/lib/kiv/kiv_lsrv.bin 0)")" = "$want" ] || fail "the saved server path is not $want"
(cd /var/lib/kiv && as_alice ./kiv_stop kiv.lic) >/tmp/stop.out 2>&1 || fail "kiv_stop: $(cat /tmp/stop.out)"
wait_for "alice's server did not end" sh -c '! pgrep -x kiv_lsrv >/dev/null'
[ ! -e /run/kiv/kiv.sock ] || fail "the socket is left"
grep -q '^server shutdown @ ' /var/log/kiv/server.log || fail "no shutdown line"

# The service's command as its user kiv: the same socket, so the
# administrator's query and stop reach it.
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/kiv-lsrv.service)
[ "$command" = "/usr/lib/kiv/kiv_lsrv /etc/kiv/kiv.lic /var/log/kiv/server.log" ] || fail "ExecStart=$command"
(umask 0002 && exec setpriv --reuid=kiv --regid=kiv --init-groups $command) >/tmp/service.out 2>&1 &
wait_for "the service's server made no socket: $(cat /tmp/service.out)" test -S /run/kiv/kiv.sock
query=$(cd /home/alice && as_alice /var/lib/kiv/kiv_query /var/lib/kiv/kiv.lic 2>&1)
grep -q '^Server       : running, 0 licenses in use' <<<"$query" || fail "alice's query of the service: $query"
ls /var/log/kiv/server.log.* >/dev/null || fail "the service renamed no older log"
(cd /var/lib/kiv && as_alice ./kiv_stop kiv.lic) >/tmp/stop.out 2>&1 || fail "kiv_stop of the service: $(cat /tmp/stop.out)"
wait_for "the service's server did not end" sh -c '! pgrep -x kiv_lsrv >/dev/null'

# (the chroot has no man-db to look up the unit's man page with)
verify=$(systemd-analyze verify --man=no /lib/systemd/system/kiv-lsrv.service 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

# A reinstall keeps the administrator's license file.
echo "FEATURE OurOwn 4" >>/etc/kiv/kiv.lic
dpkg -i /tmp/kiv.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "the reinstall failed"; }
grep -qx "FEATURE OurOwn 4" /etc/kiv/kiv.lic || fail "the reinstall lost the edited /etc/kiv/kiv.lic"

kill "$xvfb_pid"
userdel --remove alice 2>/dev/null
dpkg --purge kiv >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg --purge failed"; }
grep -q 'not empty' /tmp/dpkg.log && fail "the purge left folders: $(grep 'not empty' /tmp/dpkg.log)"
! getent passwd kiv >/dev/null || fail "the purge left the user kiv"
! getent group kiv >/dev/null || fail "the purge left the group kiv"
[ ! -e /run/kiv ] || fail "the purge left /run/kiv"
snapshot >/tmp/after
left=$(comm -13 /tmp/before /tmp/after | grep -i kiv || true)
[ -z "$left" ] || fail "the purge left: $left"
echo "inside: done"
INSIDE

# Its own mount, process and network namespace: the chroot's /proc, /dev
# and /run go when the test ends, and its X server's display :7 (an
# abstract socket, which a chroot does not hide) is not one that another
# X server on this machine already has.
unshare --mount --pid --net --fork --kill-child bash -c '
  set -e
  root=$1
  mount --make-rprivate /
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp" -o size=64m
  cp "$2"/* "$root/tmp/"
  exec chroot "$root" /bin/bash /tmp/inside.sh
' _ "$work/root" "$work/files" >"$work/inside.log" 2>&1 || { cat "$work/inside.log" >&2; fail "in the chroot"; }
grep -q '^inside: done$' "$work/inside.log" || { cat "$work/inside.log" >&2; fail "the chroot's run did not end"; }
echo "chroot_install_test: 1 passed, 0 failed"
