#!/usr/bin/env bash
# Installs the Debian packages that are missing, and says what it installs.
#
#   install-deps.sh              everything the build and every test need
#   install-deps.sh --unix       only what building and running the Unix
#                                manager, our server and its tools need
#   install-deps.sh --headless   adds what runs kiv_mgr without a display
#                                (Xvfb) and takes its screenshot; combines
#                                with --unix
set -euo pipefail

# procps: the manager's status comes from ps; tzdata: the time zones the
# report's and the summary's tests run in.
unix=(cmake g++ make pkg-config libmotif-dev libxt-dev libx11-dev procps tzdata fonts-dejavu-core)
headless=(xvfb xauth xdotool x11-utils imagemagick)
tests=(
  libgtest-dev libxfixes-dev acl
  clang libclang-rt-dev clang-format clang-tidy
  g++-mingw-w64-x86-64 wine wine64
  # the installed and packaged forms: CPack's Debian package (dpkg-shlibdeps
  # and dpkg-buildflags are in dpkg-dev), its check, the icons drawn from
  # the SVG, the man pages' lint, the Windows .zip, the install in a fresh
  # Debian chroot and the unit's check
  dpkg-dev lintian librsvg2-bin mandoc man-db file unzip mmdebstrap systemd
  # the tests' own tools: setpriv and flock (util-linux), ps (procps)
  util-linux
  # the summary's tests: CSV and JSON read back, the HTML page in a browser
  python3 chromium
)

selection=all
with_headless=no
for arg in "$@"; do
  case $arg in
    --unix) selection=unix ;;
    --headless) with_headless=yes ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "install-deps: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

packages=("${unix[@]}")
[ "$selection" = all ] && packages+=("${headless[@]}" "${tests[@]}")
[ "$with_headless" = yes ] && packages+=("${headless[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all needed packages are present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# How much this brings in, before it does (about 600 MB with Wine on a
# fresh machine).
size=$(LC_ALL=C apt-get install --simulate --no-install-recommends "${missing[@]}" 2>/dev/null |
  grep -c '^Inst ' || true)
space=$(LC_ALL=C apt-get install --assume-no --no-install-recommends "${missing[@]}" 2>/dev/null |
  sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' || true)
echo "install-deps: installing ${missing[*]} ($size packages with what they need${space:+, $space of disk space})"
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
