#!/usr/bin/env bash
# Checks the code's form (clang-format; clang-tidy in the background), then builds
# everything and runs every test: the default build (with the desktop
# application and the service) and its Debian packages, the core and service under
# AddressSanitizer + UndefinedBehaviorSanitizer, the multi-threaded tests under
# ThreadSanitizer, the fuzz targets (scripts/fuzz.sh), the page in a real browser, and
# the checks of the packages (scripts/test-package.sh; installing them into a clean
# Debian root is the separate scripts/test-package-install.sh). The packages are made
# from the default build, which is hardened as the release build is (the release
# preset differs in -O3 and in leaving out tests and benchmarks): one build fewer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"

echo "=== check: format"
bash scripts/check-style.sh --format-only

# clang-tidy reads the default build's configuration (compile_commands.json and the
# generated header), none of its objects. It runs at the lowest priority beside the
# builds and tests, using what they leave idle, in a process group of its own; its
# findings are reported, and fail the run, at the end.
cmake --preset default >/dev/null
mkdir -p build
echo "=== check: clang-tidy, in the background (build/tidy.log)"
setsid nice -n 19 bash scripts/check-style.sh --tidy-only >build/tidy.log 2>&1 &
tidy_pid=$!
trap 'kill -- -"$tidy_pid" 2>/dev/null || true' EXIT

for preset in default asan tsan; do
  echo "=== build: $preset"
  # The default build was configured above; configuring it again would rewrite the
  # compile database that clang-tidy is reading.
  [ "$preset" = default ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  echo "=== test: $preset"
  ctest --preset "$preset" -j "$JOBS"
  if [ "$preset" = default ]; then
    echo "=== build: Debian packages of the default build"
    cmake --build --preset default --target package >/dev/null
  fi
done

# Every fuzz target for FUZZ_SECONDS (default 60) each; a finding fails the run and
# is kept in fuzz/regressions/.
echo "=== fuzz"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

if [ -f package.json ]; then
  echo "=== test: page in Chromium"
  bash scripts/test-page.sh
fi

echo "=== test: Debian packages"
bash scripts/test-package.sh build/default

echo "=== check: clang-tidy"
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
trap - EXIT
cat build/tidy.log
if [ "$tidy_status" -ne 0 ]; then
  echo "test: clang-tidy failed (exit status $tidy_status)" >&2
  exit 1
fi
