#!/usr/bin/env bash
# The test build whose application context cannot be made must write one line to
# standard error and exit with status 101, before any window (it runs here without
# a display, so reaching the window shell would fail differently).
#   failing_context_test.sh EXECUTABLE
set -uo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY "$1" >/dev/null 2>"$err"
status=$?
lines=$(wc -l <"$err")
text=$(cat "$err")
echo "status: $status; stderr: $text"
[ "$status" -eq 101 ] || { echo "FAILED: expected status 101"; exit 1; }
[ "$lines" -eq 1 ] || { echo "FAILED: expected one line on standard error, got $lines"; exit 1; }
[ "$text" = "failed to create the application context: forced failure of the test build" ] ||
  { echo "FAILED: unexpected message"; exit 1; }
echo "ok"
