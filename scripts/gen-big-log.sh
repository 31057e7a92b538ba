#!/usr/bin/env bash
# Writes a server log of REQUESTS license requests (default 1,000,000) to
# standard output, in the form our server writes: five lines per request,
# check-outs and their check-ins interleaved, a few time-outs and restarts.
# About 150 bytes per request. The shape gives the names:
#   eight          user names of eight bytes (user0042) and machines such as
#                  ws0042.plant.example, seven software names (the default)
#   short          the shapes real logs have: user names of 5 to 8 bytes
#                  (300 of the form user042, and op312, eng313, guest314) and
#                  machines such as pc017, lab-03 and host08.example.com,
#                  seven software names
#   many-software  the names of eight, with 2,999 distinct software names
#                  (CADpro_Render07 and the like)
# Usage: gen-big-log.sh [--shape eight|short|many-software] [REQUESTS] > server.log
set -euo pipefail
usage() { echo "usage: gen-big-log.sh [--shape eight|short|many-software] [REQUESTS]" >&2; exit 2; }
shape=eight
requests=
while [ $# -gt 0 ]; do
  case $1 in
    --shape) [ $# -ge 2 ] || usage; shape=$2; shift 2 ;;
    --shape=*) shape=${1#--shape=}; shift ;;
    -h|--help) echo "usage: gen-big-log.sh [--shape eight|short|many-software] [REQUESTS]"; exit 0 ;;
    *) [ -z "$requests" ] || usage; requests=$1; shift ;;
  esac
done
requests=${requests:-1000000}
case $requests in ''|*[!0-9]*) usage ;; esac
case $shape in eight|short|many-software) ;; *) echo "gen-big-log.sh: unknown shape '$shape'" >&2; usage ;; esac

LC_ALL=C exec awk -v requests="$requests" -v shape="$shape" '
function clock(t) { return sprintf("%02d:%02d:%02d", int(t / 3600) % 24, int(t / 60) % 60, t % 60) }
function request(id, t, user, host, app, action) {
  print "processing request"
  printf "client %s on %s requesting [%d--%d]\n", user, host, id, t
  printf "<app: %s> %s @ %s\n", app, action, clock(t)
  print "Authorized"
  print "waiting for request"
}
function user_of(id,   k) {
  if (shape != "short") return sprintf("user%04d", id % 397)
  k = id % 397
  if (k < 300) return sprintf("user%03d", k)
  return sprintf("%s%03d", user_kinds[k % 3 + 1], k)
}
function host_of(id,   k) {
  if (shape != "short") return sprintf("ws%04d.plant.example", id % 211)
  k = id % 211
  if (k % 3 == 0) return sprintf("pc%03d", k)
  if (k % 3 == 1) return sprintf("lab-%02d", k % 100)
  return sprintf("host%02d.example.com", k % 100)
}
function app_of(id,   k) {
  if (shape != "many-software") return apps[id % 7 + 1]
  k = id % 2999
  return sprintf("%s_%s%02d", apps[k % 7 + 1], modules[int(k / 7) % 12 + 1], int(k / 84))
}
BEGIN {
  split("CADpro SimuFlow MeshWorks CircuitLab ThermaSolve OptiCAM DraftPlus", apps, " ")
  split("op eng guest", user_kinds, " ")
  split("Render Solver Mesh Export Import Viewer Batch Optimizer Scripting Cloud Thermal Acoustics", modules, " ")
  t = 1766059200
  print "Start at     : Fri Dec 18 12:00:00 2026"
  print "waiting for request"
  # Every second request checks in the use checked out 40 requests before.
  lag = 40; out = 0; back = 0
  for (i = 1; i <= requests; i++) {
    t += 3
    if (i % 2 == 1 || out - back <= lag) {
      id = ++out
      request(id, t, user_of(id), host_of(id), app_of(id), "startup")
    } else {
      id = ++back
      if (id % 50 == 0) {
        printf "user %s @ %s has expired! [%d--%d]\n", user_of(id), host_of(id), id, t
      } else {
        request(id, t, user_of(id), host_of(id), app_of(id), "shutdown")
      }
    }
    if (i % 250000 == 0) {
      printf "server shutdown @ %s\n", "Sat Dec 19 02:00:00 2026"
      print "Start at     : Sat Dec 19 02:00:05 2026"
    }
  }
  printf "server shutdown @ %s\n", "Sat Dec 19 03:00:00 2026"
}'
