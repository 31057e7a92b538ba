#!/usr/bin/env bash
# Times the license server where its work grows with the license file and
# the leases out: kiv_query on 30,000 FEATURE lines, check-outs with few and
# with many leases out, and a STATUS answer. TZ is left unset, as users
# run it; the runs go in turns on all cores and pinned to two.
# Usage: bench-server.sh [LEASES [OTHER_BIN_DIR]]   (default 60000 leases;
# OTHER_BIN_DIR: another build's programs, measured in turns beside these)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/default/bin"
leases=${1:-60000}
[ -x "$bin/server_bench" ] || cmake --build --preset default --target server_bench kiv_lsrv kiv_query >/dev/null
dirs=("$bin")
[ $# -ge 2 ] && dirs+=("$2")
unset TZ
echo "all cores ($(nproc)):"
unshare --pid --fork --mount-proc "$bin/server_bench" "$leases" "${dirs[@]}"
echo "taskset -c 0,1:"
unshare --pid --fork --mount-proc taskset -c 0,1 "$bin/server_bench" "$leases" "${dirs[@]}"
