#!/bin/sh
# make-sample-log.sh BINDIR OUTDIR
# Makes a real server log for the demo: starts kiv_lsrv from BINDIR in a
# temporary directory, lets a few users take and give back licenses (one
# request is denied, one lease runs out), stops the server with kiv_stop and
# copies the log to OUTDIR/server.log.
set -eu

usage() { echo "usage: $0 BINDIR OUTDIR" >&2; exit 2; }
[ "${1:-}" = "--help" ] && { echo "usage: $0 BINDIR OUTDIR"; exit 0; }
[ $# -eq 2 ] || usage
bindir=$(cd "$1" && pwd) || exit 1
for program in kiv_lsrv kiv_stop kiv_client; do
    [ -x "$bindir/$program" ] || { echo "$0: $bindir/$program is missing" >&2; exit 1; }
done
mkdir -p "$2"
outdir=$(cd "$2" && pwd) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-sample.XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

cat > "$work/kiv.lic" <<'LICENSE'
FEATURE CADpro 5
FEATURE MeshGen 2
FEATURE ThermoSim 3 2
FEATURE PlotView 10
LICENSE

cd "$work"
"$bindir/kiv_lsrv" kiv.lic server.log > server.out 2>&1 &
server_pid=$!
tries=0
until [ -S kiv.lic.sock ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
        echo "$0: kiv_lsrv did not start:" >&2
        cat server.out >&2
        exit 1
    fi
    sleep 0.05
done

checkout() { "$bindir/kiv_client" kiv.lic checkout "$@"; }
checkin() { "$bindir/kiv_client" kiv.lic checkin "$1"; }

alice=$(checkout alice ws-alice CADpro)
bob=$(checkout bob ws-bob MeshGen)
sleep 1
carol=$(checkout carol lab-3 MeshGen)
if checkout dave lab-4 MeshGen 2>/dev/null; then
    echo "$0: a third MeshGen license was granted" >&2
    exit 1
fi
checkout erin ws-erin ThermoSim > /dev/null    # never given back: it runs out
sleep 1
frank=$(checkout frank ws-frank PlotView)
checkin "$alice"
sleep 1
alice2=$(checkout alice ws-alice PlotView)
checkin "$bob"
sleep 1
checkin "$carol"
checkin "$frank"
checkin "$alice2"

"$bindir/kiv_stop" kiv.lic > /dev/null
wait "$server_pid" || true
server_pid=

cp server.log "$outdir/.server.log.$$"
mv -f "$outdir/.server.log.$$" "$outdir/server.log"
echo "$2/server.log"
