#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (the Unix
# manager, our server and tools, kiv_report and the Windows cross-build).
#   build.sh [-j N]   N compilers at a time (default: the machine's cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
[ "${1:-}" = -j ] && [ -n "${2:-}" ] && jobs=$2
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
