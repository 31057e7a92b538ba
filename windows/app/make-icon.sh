#!/usr/bin/env bash
# Draws Norvane's application icon (a key over a server tower) with
# ImageMagick and writes it, at 16, 32 and 48 pixels, to norvane.ico beside
# this script. The result is committed; rerun after changing the drawing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#2f4f7f' -stroke '#1b2d4a' -strokewidth 8 -draw 'roundrectangle 48,24 176,232 18,18' \
  -fill '#9fc3ee' -stroke none -draw 'rectangle 72,56 152,72' -draw 'rectangle 72,92 152,108' \
  -draw 'rectangle 72,128 152,144' \
  -fill '#f2c12e' -stroke '#8a6a0c' -strokewidth 6 -draw 'circle 168,176 168,214' \
  -draw 'rectangle 96,168 140,184' -draw 'rectangle 96,184 108,204' -draw 'rectangle 118,184 128,198' \
  -fill '#2f4f7f' -stroke none -draw 'circle 176,176 176,188' \
  "$work/icon.png"
for size in 16 32 48; do convert "$work/icon.png" -resize ${size}x${size} "$work/icon-$size.png"; done
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$here/norvane.ico"
echo "make-icon: wrote $here/norvane.ico"
