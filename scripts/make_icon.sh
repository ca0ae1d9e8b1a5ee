#!/usr/bin/env bash
# Draws the launcher's icon (a green disc with a white arrow pointing down,
# as the GTK window draws it) and writes app/ui/resources/launcher.ico with 32-bit images
# of 16, 32, 48, 64, 128 and 256 pixels. Run once; the .ico is committed.
# Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Drawn large, then scaled down, so that small sizes stay smooth.
convert -size 1024x1024 xc:none \
  -fill '#218C45' -draw 'circle 512,512 512,31' \
  -fill white -draw 'rectangle 430,205 594,563' \
  -draw 'polygon 256,512 768,512 512,819' \
  "$scratch/large.png"
images=()
for size in 16 32 48 64 128 256; do
  convert "$scratch/large.png" -resize "${size}x${size}" -depth 8 "PNG32:$scratch/$size.png"
  images+=("$scratch/$size.png")
done
convert "${images[@]}" app/ui/resources/launcher.ico
identify app/ui/resources/launcher.ico
