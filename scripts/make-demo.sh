#!/usr/bin/env bash
# Lays out the demo directory: kiv_mgr beside our own kiv_lsrv, kiv_stop,
# kiv_query, kiv_client and kiv_report, a sample license file kiv.lic and a
# server.log made by a real run of the server with a few client requests.
# Usage: make-demo.sh BIN_DIR DEMO_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin_dir=$1 demo=$2

mkdir -p "$demo"
for program in kiv_mgr kiv_lsrv kiv_stop kiv_query kiv_client kiv_report; do
  [ -x "$bin_dir/$program" ] && cp "$bin_dir/$program" "$demo/"
done
cp "$root/server/sample/kiv.lic" "$demo/kiv.lic"
cp "$root/unix/ServerManager" "$demo/ServerManager"
if [ ! -s "$demo/server.log" ]; then
  bash "$root/server/make-sample-log.sh" "$bin_dir" "$demo"
fi
