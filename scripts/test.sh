#!/usr/bin/env bash
# Builds everything and runs every test: the default build (with the desktop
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
for preset in default asan tsan; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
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
