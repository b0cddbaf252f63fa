#!/usr/bin/env bash
# The test build whose application context cannot be made must write one line to
# standard error and exit with status 101, before any window (it runs here without
# a display, so reaching the window shell would fail differently), whether the
# context fails with an error or with an exception.
#   failing_context_test.sh EXECUTABLE
set -uo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
check() {
  local expected="$1"
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "$@" >/dev/null 2>"$err"
  local status=$?
  local lines text
  lines=$(wc -l <"$err")
  text=$(cat "$err")
  echo "status: $status; stderr: $text"
  [ "$status" -eq 101 ] || { echo "FAILED: expected status 101"; exit 1; }
  [ "$lines" -eq 1 ] || { echo "FAILED: expected one line on standard error, got $lines"; exit 1; }
  [ "$text" = "$expected" ] || { echo "FAILED: unexpected message"; exit 1; }
}
check "failed to create the application context: forced failure of the test build" "$1"
check "failed to create the application context: thrown by the test build" "$1" throw
echo "ok"
