#!/usr/bin/env bash
# Writes a server log of REQUESTS license requests (default 1,000,000) to
# standard output, in the form our server writes: five lines per request,
# check-outs and their check-ins interleaved, a few time-outs and restarts,
# a request every 3 seconds (--step) from 2025-12-18 12:00 UTC (--start, a
# date or date-time that date(1) reads, as UTC). The server's clock is UTC.
# About 150 bytes per request. The shape gives the names:
#   eight          user names of eight bytes (user0042) and machines such as
#                  ws0042.plant.example, seven software names (the default)
#   short          the shapes real logs have: user names of 5 to 8 bytes
#                  (300 of the form user042, and op312, eng313, guest314) and
#                  machines such as pc017, lab-03 and host08.example.com,
#                  seven software names
#   many-software  the names of eight, with 2,999 distinct software names
#                  (CADpro_Render07 and the like)
# --refused N refuses one check-out in N (none unless given). With
# --monthly PREFIX the log is rotated at each month's start (UTC) into
# PREFIX-YYYY-MM.log, as a server that goes on running writes it, and
# nothing goes to standard output.
# Usage: gen-big-log.sh [--shape eight|short|many-software] [--start DATE] [--step SECONDS]
#                       [--refused N] [--monthly PREFIX] [REQUESTS] > server.log
set -euo pipefail
synopsis="usage: gen-big-log.sh [--shape eight|short|many-software] [--start DATE] [--step SECONDS] [--refused N]
                      [--monthly PREFIX] [REQUESTS]"
usage() { echo "$synopsis" >&2; exit 2; }
shape=eight
requests=
start=1766059200
step=3
refused=0
monthly=
while [ $# -gt 0 ]; do
  case $1 in
    --shape|--start|--step|--refused|--monthly)
      [ $# -ge 2 ] || usage
      option=${1#--} value=$2
      shift 2
      ;;
    --shape=*|--start=*|--step=*|--refused=*|--monthly=*)
      option=${1%%=*} option=${option#--} value=${1#*=}
      shift
      ;;
    -h|--help) echo "$synopsis"; exit 0 ;;
    *) [ -z "$requests" ] || usage; requests=$1; shift; continue ;;
  esac
  case $option in
    shape) shape=$value ;;
    start) start=$(date -u -d "$value" +%s) || usage ;;
    step) step=$value ;;
    refused) refused=$value ;;
    monthly) monthly=$value ;;
  esac
done
requests=${requests:-1000000}
for number in "$requests" "$step" "$refused"; do
  case $number in ''|*[!0-9]*) usage ;; esac
done
[ "$step" -gt 0 ] || usage
case $shape in eight|short|many-software) ;; *) echo "gen-big-log.sh: unknown shape '$shape'" >&2; usage ;; esac

LC_ALL=C exec awk -v requests="$requests" -v shape="$shape" -v start="$start" -v step="$step" \
  -v refused="$refused" -v monthly="$monthly" '
function clock(t) { return sprintf("%02d:%02d:%02d", int(t / 3600) % 24, int(t / 60) % 60, t % 60) }
# The civil date of a UTC time (days from 1970 to year, month and day).
function civil(t,   z, era, doe, yoe, doy, mp) {
  z = int(t / 86400) + 719468
  era = int(z / 146097)
  doe = z - era * 146097
  yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
  doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
  mp = int((5 * doy + 2) / 153)
  day = doy - int((153 * mp + 2) / 5) + 1
  month = mp < 10 ? mp + 3 : mp - 9
  year = yoe + era * 400 + (month <= 2)
}
# A UTC time as ctime writes it: Thu Dec 18 12:00:00 2025.
function ctime(t) {
  civil(t)
  return sprintf("%s %s %2d %s %d", weekdays[(int(t / 86400) + 4) % 7 + 1], months[month], day, clock(t), year)
}
# The lines go to standard output, or to the file of the month.
function emit(text,   name) {
  if (monthly == "") { printf "%s", text; return }
  civil(t)
  name = sprintf("%s-%04d-%02d.log", monthly, year, month)
  if (name != file) { if (file != "") close(file); file = name }
  printf "%s", text > file
}
function request(id, t, user, host, app, action, answer) {
  emit(sprintf("processing request\nclient %s on %s requesting [%d--%d]\n<app: %s> %s @ %s\n%s\nwaiting for request\n",
               user, host, id, t, app, action, clock(t), answer))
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
  split("Sun Mon Tue Wed Thu Fri Sat", weekdays, " ")
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
  t = start
  emit("Start at     : " ctime(t) "\nwaiting for request\n")
  # Every second request checks in the use checked out 40 requests before;
  # a refused one takes an id of its own.
  lag = 40; out = 0; back = 0; checkouts = 0; denied = 0
  for (i = 1; i <= requests; i++) {
    t += step
    if (i % 2 == 1 || out - back <= lag) {
      if (refused > 0 && ++checkouts % refused == 0) {
        id = 900000000 + ++denied
        app = app_of(id)
        request(id, t, user_of(id), host_of(id), app, "startup", "Denied: no free license of " app)
        continue
      }
      id = ++out
      request(id, t, user_of(id), host_of(id), app_of(id), "startup", "Authorized")
    } else {
      id = ++back
      if (id % 50 == 0) {
        emit(sprintf("user %s @ %s has expired! [%d--%d]\n", user_of(id), host_of(id), id, t))
      } else {
        request(id, t, user_of(id), host_of(id), app_of(id), "shutdown", "Authorized")
      }
    }
    if (i % 250000 == 0) emit("server shutdown @ " ctime(t) "\nStart at     : " ctime(t) "\nwaiting for request\n")
  }
  emit("server shutdown @ " ctime(t + step) "\n")
}'
