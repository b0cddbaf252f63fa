#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every fuzz target for SECONDS each (default 60) on a scratch copy of its
# seed corpus under build/fuzz/runs/, reading fuzz/regressions/<name>/ as well.
#
# Prints one line per target with the executions from libFuzzer's final statistics
# and the number of findings. A finding (crash, failed property, leak, timeout, out
# of memory) is copied into fuzz/regressions/<name>/, where the replay tests of the
# ordinary builds pick it up, and makes the script exit non-zero.
#
# Inputs slower than libFuzzer's -report_slow_units (10 s) are listed but kept only
# under build/fuzz/runs/<name>/artifacts/.
#
# Usage: scripts/fuzz.sh [SECONDS]        JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-60}"
case "$SECONDS_PER_TARGET" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
echo "=== build: fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

RUNS=build/fuzz/runs
failed=0
summary=()
for source in fuzz/*_fuzzer.cpp; do
  name="$(basename "$source" _fuzzer.cpp)"
  binary="build/fuzz/fuzz/${name}_fuzzer"
  work="$RUNS/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/corpus/"; fi
  dirs=("$work/corpus")
  if [ -d "fuzz/regressions/$name" ]; then dirs+=("fuzz/regressions/$name"); fi

  echo "=== fuzz: $name for ${SECONDS_PER_TARGET}s"
  status=0
  "$binary" "${dirs[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" \
    >"$work/log.txt" 2>&1 || status=$?
  tail -n 40 "$work/log.txt"

  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1)"
  findings=()
  for artifact in "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/timeout-* \
                  "$work"/artifacts/oom-*; do
    [ -e "$artifact" ] || continue
    mkdir -p "fuzz/regressions/$name"
    cp "$artifact" "fuzz/regressions/$name/"
    findings+=("fuzz/regressions/$name/$(basename "$artifact")")
  done
  line="$name: executions ${executions:-unknown}, findings ${#findings[@]}"
  if [ "${#findings[@]}" -gt 0 ]; then line+=" (${findings[*]})"; fi
  slow="$(find "$work/artifacts" -name 'slow-unit-*' | wc -l)"
  if [ "$slow" -gt 0 ]; then line+=", slow inputs $slow (in $work/artifacts)"; fi
  if [ "$status" -ne 0 ] && [ "${#findings[@]}" -eq 0 ]; then
    line+=", libFuzzer exited with status $status (see $work/log.txt)"
  fi
  if [ "$status" -ne 0 ] || [ "${#findings[@]}" -gt 0 ]; then failed=1; fi
  summary+=("$line")
done

echo "=== fuzz summary (${SECONDS_PER_TARGET}s per target)"
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
