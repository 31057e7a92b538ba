#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# unit tests, the Motif GUI tests under Xvfb, the Windows tests under Wine
# and the bounded fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh
ctest --preset default
