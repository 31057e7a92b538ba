#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# unit tests, the Motif GUI tests under Xvfb, the Windows tests under Wine,
# the packages (the .deb installed in a fresh Debian chroot among them) and
# the bounded fuzzing run.
#   test.sh [-j N]   builds and tests N at a time (default: the machine's
#                    cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || { echo "test.sh: -j needs a number" >&2; exit 2; }; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    -h | --help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: -j takes a whole number above 0, not '$jobs'" >&2; exit 2; }
bash scripts/build.sh -j "$jobs"
ctest --preset default -j "$jobs"
