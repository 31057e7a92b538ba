#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only
# those that are missing. Says what it installs.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libmotif-dev libxt-dev libx11-dev
  libgtest-dev
  xvfb xdotool x11-utils imagemagick xauth
  clang libclang-rt-dev
  g++-mingw-w64-x86-64 wine wine64
  python3 chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all build and test packages are present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
