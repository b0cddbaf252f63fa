#!/usr/bin/env bash
# Runs the page's tests in a real headless Chromium (Debian's /usr/bin/chromium)
# through playwright-core, with node's built-in test runner.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/chromium ]; then
  echo "test-page: /usr/bin/chromium is missing; run scripts/install-deps.sh" >&2
  exit 1
fi

npm ci --no-audit --no-fund --loglevel=error

mkdir -p build/test-output/page
node --test --test-concurrency=1 tests/page/*.test.mjs
