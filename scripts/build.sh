#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (the Unix
# manager, our server and tools, kiv_report and the Windows cross-build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
