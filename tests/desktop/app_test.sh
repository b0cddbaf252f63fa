#!/usr/bin/env bash
# Runs the shipped desktop executable in a real X session (the caller provides the
# display, e.g. xvfb-run, and a D-Bus session) and checks its window from outside:
# title, size, size limits, role and icon; a second start reuses the window;
# Ctrl+Q ends the application with status 0. Saves screenshots: the whole screen
# (app-start.png) and the window alone (main-window.png, the picture in the README and
# the AppStream metadata; scripts/make-screenshot.sh copies it into docs/screenshots).
#   app_test.sh SOLVANE_EXECUTABLE OUTPUT_FOLDER
set -uo pipefail
app=$1
out=$2
mkdir -p "$out"
failures=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config

"$app" >"$home/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 120); do
  window=$(xdotool search --onlyvisible --name '^Solvane$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.25
done
check "a window titled Solvane appears" test -n "$window"
if [ -z "$window" ]; then
  kill "$pid" 2>/dev/null
  cat "$home/app.log"
  exit 1
fi

name=$(xprop -id "$window" WM_NAME)
check "title is exactly Solvane ($name)" test "$name" = 'WM_NAME(STRING) = "Solvane"'
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
check "size is 720 x 640 (${width} x ${height})" test "$width" = 720 -a "$height" = 640
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
check "minimum size is 520 x 480" grep -q "program specified minimum size: 520 by 480" <<<"$hints"
check "no maximum size" bash -c '! grep -q "maximum size" <<<"$1"' _ "$hints"
check "window role is main" grep -q '"main"' <<<"$(xprop -id "$window" WM_WINDOW_ROLE)"
# The desktop entry names the window's class, so that launchers match the two.
entry="$(dirname "$0")/../../packaging/app.solvane.desktop.desktop"
wm_class=$(xprop -id "$window" WM_CLASS)
expected_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
check "window class matches the desktop entry's StartupWMClass $expected_class ($wm_class)" \
  test "${wm_class##*, }" = "\"$expected_class\""
check "window icon is 32 x 32" grep -q "Icon (32 x 32)" <<<"$(xprop -id "$window" _NET_WM_ICON)"

# Let the page draw, then keep a picture of the whole screen.
sleep 2
import -window root "$out/app-start.png"
check "screenshot saved" test -s "$out/app-start.png"
import -window "$window" "$out/main-window.png"
shot=$(identify -format '%w x %h' "$out/main-window.png" 2>/dev/null)
check "window screenshot is 720 x 640 ($shot)" test "$shot" = "720 x 640"

# A second start hands over to the running application and leaves one window.
timeout 20 "$app" >/dev/null 2>&1
second=$?
count=$(xdotool search --onlyvisible --name '^Solvane$' 2>/dev/null | wc -l)
check "a second start ends at once (status $second) and leaves one window ($count)" test "$second" = 0 -a "$count" = 1

# File > Quit by its shortcut ends the application normally.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
status=""
for _ in $(seq 1 80); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.25
done
if [ -z "$status" ]; then
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
fi
check "Ctrl+Q ends the application with status 0 (${status:-still running})" test "$status" = 0

if [ "$failures" -ne 0 ]; then
  echo "--- application output"
  cat "$home/app.log"
  exit 1
fi
