#!/usr/bin/env bash
# Builds Solvane and starts the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ -x build/default/src/desktop/solvane ]; then
  exec build/default/src/desktop/solvane
fi
exec build/default/src/cli/solvane-cli --help
