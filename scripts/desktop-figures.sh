#!/usr/bin/env bash
# Prints figures of the desktop application (nothing is asserted):
#   - time from start until the window is mapped, and until the page is painted
#     (the page's red accents show in the window), under Xvfb;
#   - resident memory after the page has loaded, of the application process and of
#     it together with its WebKit helper processes;
#   - the size of the executable, as built and stripped.
# Usage: scripts/desktop-figures.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
app=$build/src/desktop/solvane
[ -x "$app" ] || { echo "desktop-figures: $app is missing; build it first" >&2; exit 1; }

if [ -z "${SOLVANE_FIGURES_INNER:-}" ]; then
  # Re-run inside a fresh X server and D-Bus session. The web engine's sandbox and
  # compositing are turned off here for containers, as in the tests.
  export SOLVANE_FIGURES_INNER=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  export NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" "$build" 2>/dev/null
fi

home=$(mktemp -d)
trap 'rm -rf "$home"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; true' EXIT
export HOME=$home

now_ms() { date +%s%3N; }
# How much redder than grey the window's picture is; the empty window is grey/white.
redness() { import -window "$1" png:- 2>/dev/null | convert png:- -format "%[fx:mean.r-mean.g]" info: 2>/dev/null; }

start=$(now_ms)
"$app" >/dev/null 2>&1 &
pid=$!
window=""
while [ -z "$window" ]; do
  window=$(xdotool search --onlyvisible --name '^Solvane$' 2>/dev/null | head -n 1 || true)
  [ $(( $(now_ms) - start )) -gt 30000 ] && { echo "no window after 30 s" >&2; exit 1; }
  [ -z "$window" ] && sleep 0.01
done
mapped=$(now_ms)
painted=""
while [ -z "$painted" ]; do
  value=$(redness "$window")
  if awk -v v="${value:-0}" 'BEGIN { exit !(v > 0.01) }'; then painted=$(now_ms); fi
  [ $(( $(now_ms) - start )) -gt 30000 ] && { echo "no paint after 30 s" >&2; exit 1; }
done
sleep 2

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
own=$(rss_kb "$pid")
total=$own
helpers=0
for child in $(ps -o pid= --ppid "$pid"); do
  total=$((total + $(rss_kb "$child")))
  helpers=$((helpers + 1))
done

stripped=$(mktemp)
strip -o "$stripped" "$app"
size=$(stat -c %s "$app")
stripped_size=$(stat -c %s "$stripped")
rm -f "$stripped"

echo "start to window mapped:          $((mapped - start)) ms"
echo "start to first paint of the page: $((painted - start)) ms (polled; one screen grab is ~0.1 s)"
echo "resident memory after load:      $((own / 1024)) MiB (application), $((total / 1024)) MiB with $helpers WebKit helper processes"
echo "executable size:                 $((size / 1024)) KiB as built, $((stripped_size / 1024)) KiB stripped ($app)"
