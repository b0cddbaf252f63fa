#!/usr/bin/env bash
# Checks the code's form: clang-format over the sources (no changes allowed) and
# clang-tidy over src/ with the default build's compile_commands.json (no findings
# allowed). Needs clang-format and clang-tidy-16 (scripts/install-deps.sh) and the
# default build configured (cmake --preset default).
#
#   bash scripts/check-style.sh                  format and tidy
#   bash scripts/check-style.sh --format-only    format only (what scripts/test.sh runs)
#
# clang-tidy 16 is used because clang-tidy 14 cannot parse libstdc++ 12's
# std::expected. clang 16 spells C++23 "c++2b", and libstdc++ 12 only declares
# std::expected when __cpp_concepts is at C++20's final level, which clang 16 does
# not announce yet: the extra arguments give it both.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/default
status=0

echo "=== clang-format"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
                                     'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run -Werror "${sources[@]}" || status=1
if [ "${1:-}" = "--format-only" ]; then
  exit $status
fi

echo "=== clang-tidy"
if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "check-style: $BUILD/compile_commands.json is missing; run cmake --preset default" >&2
  exit 1
fi
# The generated header (config/version.h) must exist before the sources are read.
cmake --build "$BUILD" --target solvane_config >/dev/null 2>&1 || true
mapfile -t tidy_sources < <(git ls-files 'src/*.cpp' | grep -v '^src/desktop/tools/')
extra=(--extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L)
if command -v run-clang-tidy-16 >/dev/null; then
  run-clang-tidy-16 -quiet -j "${JOBS:-2}" -p "$BUILD" -clang-tidy-binary "$(command -v clang-tidy-16)" \
    "${extra[@]/--extra-arg/-extra-arg}" "${tidy_sources[@]/#/$PWD/}" || status=1
else
  clang-tidy-16 --quiet -p "$BUILD" "${extra[@]}" "${tidy_sources[@]}" || status=1
fi

exit $status
