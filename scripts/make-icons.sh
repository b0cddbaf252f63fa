#!/usr/bin/env bash
# Makes the desktop application's icon set from the page's icon drawing, web/icon.svg:
#   src/desktop/icons/32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.icns,
#   icon.ico, and 32x32.rgba (the raw pixels compiled in as the window icon).
# The outputs are committed; run this again whenever web/icon.svg changes.
set -euo pipefail
cd "$(dirname "$0")/.."

svg=web/icon.svg
out=src/desktop/icons
[ -f "$svg" ] || { echo "make-icons: $svg is missing" >&2; exit 1; }
for tool in rsvg-convert png2icns convert; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

render() {  # size file
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --background-color none -o "$2" "$svg"
}
for size in 16 32 48 128 256 512; do
  render "$size" "$work/$size.png"
done

cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" >/dev/null
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" "$out/icon.ico"
# Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom: 4096 bytes.
convert "$out/32x32.png" -depth 8 rgba:"$out/32x32.rgba"
size=$(stat -c %s "$out/32x32.rgba")
[ "$size" -eq 4096 ] || { echo "make-icons: 32x32.rgba has $size bytes, expected 4096" >&2; exit 1; }
echo "make-icons: wrote $(ls "$out" | tr '\n' ' ')"
