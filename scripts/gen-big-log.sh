#!/usr/bin/env bash
# Writes a server log of REQUESTS license requests (default 1,000,000) to
# standard output, in the form our server writes: five lines per request,
# check-outs and their check-ins interleaved, a few time-outs and restarts.
# About 150 bytes per request. Usage: gen-big-log.sh [REQUESTS] > server.log
set -euo pipefail
requests=${1:-1000000}
case $requests in ''|*[!0-9]*) echo "usage: gen-big-log.sh [REQUESTS]" >&2; exit 2 ;; esac

LC_ALL=C exec awk -v requests="$requests" '
function clock(t) { return sprintf("%02d:%02d:%02d", int(t / 3600) % 24, int(t / 60) % 60, t % 60) }
function request(id, t, user, host, app, action) {
  print "processing request"
  printf "client %s on %s requesting [%d--%d]\n", user, host, id, t
  printf "<app: %s> %s @ %s\n", app, action, clock(t)
  print "Authorized"
  print "waiting for request"
}
BEGIN {
  split("CADpro SimuFlow MeshWorks CircuitLab ThermaSolve OptiCAM DraftPlus", apps, " ")
  t = 1766059200
  print "Start at     : Fri Dec 18 12:00:00 2026"
  print "waiting for request"
  # Every second request checks in the use checked out 40 requests before.
  lag = 40; out = 0; back = 0
  for (i = 1; i <= requests; i++) {
    t += 3
    if (i % 2 == 1 || out - back <= lag) {
      id = ++out
      request(id, t, sprintf("user%04d", id % 397), sprintf("ws%04d.plant.example", id % 211), apps[id % 7 + 1], "startup")
    } else {
      id = ++back
      if (id % 50 == 0) {
        printf "user %s @ %s has expired! [%d--%d]\n", sprintf("user%04d", id % 397), sprintf("ws%04d.plant.example", id % 211), id, t
      } else {
        request(id, t, sprintf("user%04d", id % 397), sprintf("ws%04d.plant.example", id % 211), apps[id % 7 + 1], "shutdown")
      }
    }
    if (i % 250000 == 0) {
      printf "server shutdown @ %s\n", "Sat Dec 19 02:00:00 2026"
      print "Start at     : Sat Dec 19 02:00:05 2026"
    }
  }
  printf "server shutdown @ %s\n", "Sat Dec 19 03:00:00 2026"
}'
