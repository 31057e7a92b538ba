# Helpers for the end-to-end runs of the built kiv_mgr under Xvfb.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Makes the run's temporary folder $work; at exit the manager started as
# $manager_pid (if any) is ended and the folder removed.
start_work_dir() {
  work=$(mktemp -d)
  manager_pid=
  trap 'if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
}

# Waits up to 20 s for the manager's main window; prints its window id.
wait_for_manager_window() {
  local wid
  for _ in $(seq 100); do
    wid=$(xdotool search --name '^KIV License Server Manager$' 2>/dev/null | head -n 1)
    if [ -n "$wid" ] && xwininfo -id "$wid" 2>/dev/null | grep -q 'IsViewable'; then
      echo "$wid"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Prints "X Y", the root coordinates of the centre of a push button of the
# main window: among its subwindows WIDTH pixels wide, those lowest on the
# screen, and of them the left-most (PICK=first) or right-most (PICK=last).
button_centre() {
  local wid=$1 width=$2 pick=$3
  xwininfo -tree -id "$wid" |
    sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-\{0,1\}[0-9]*+-\{0,1\}[0-9]* *+\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\)$/\1 \2 \3 \4/p' |
    awk -v w="$width" -v pick="$pick" '
      $1 == w { n++; bw[n] = $1; bh[n] = $2; bx[n] = $3; by[n] = $4; if (n == 1 || $4 > maxy) maxy = $4 }
      END {
        for (i = 1; i <= n; i++) {
          if (by[i] != maxy) continue
          if (!best || (pick == "first" && bx[i] < bx[best]) || (pick == "last" && bx[i] > bx[best])) best = i
        }
        if (best) print bx[best] + int(bw[best] / 2), by[best] + int(bh[best] / 2)
      }'
}

# Reads a 32-bit integer in host byte order at OFFSET of FILE.
int_at() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }
# Reads LENGTH bytes at OFFSET of FILE.
bytes_at() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null; }

# Waits up to 10 s for PID (a child of this shell) to end and sets
# exit_status to its status. A process still running then is killed and
# reported as 124.
wait_for_exit() {
  local pid=$1
  exit_status=0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    exit_status=124
    return
  fi
  wait "$pid" || exit_status=$?
}
