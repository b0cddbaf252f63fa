#!/usr/bin/env bash
# Starts the desktop application in a virtual X display (the window test of
# tests/desktop/app_test.sh) and keeps its picture of the window as
# docs/screenshots/main-window.png, the screenshot of the README and the AppStream
# metadata.
#   make-screenshot.sh [SOLVANE_EXECUTABLE]   (default: build/release/src/desktop/solvane)
set -euo pipefail
cd "$(dirname "$0")/.."

app=${1:-build/release/src/desktop/solvane}
[ -x "$app" ] || { echo "make-screenshot: $app is missing; build it first (cmake --build --preset release)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The engine's sandbox and compositing are off for the container, as in the tests.
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  bash tests/desktop/app_test.sh "$app" "$out"

mkdir -p docs/screenshots
# Drop the time stamps so that an unchanged picture leaves the file unchanged.
convert "$out/main-window.png" -strip docs/screenshots/main-window.png
echo "make-screenshot: wrote docs/screenshots/main-window.png ($(identify -format '%w x %h' docs/screenshots/main-window.png))"
