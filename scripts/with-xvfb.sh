#!/usr/bin/env bash
# Runs a command against a private Xvfb server. The server picks a free
# display number itself (-displayfd), so any number of these can run at once.
# Usage: with-xvfb.sh COMMAND [ARG...]
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: with-xvfb.sh COMMAND [ARG...]" >&2; exit 2; }

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"

# -noreset: a program that connects just as another one has closed the last
# connection would otherwise meet a server that is resetting.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$fifo_dir"' EXIT

if ! read -r -t 20 display_number <"$fifo_dir/display"; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display_number"
"$@"
