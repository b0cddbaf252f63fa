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
# Usage: scripts/fuzz.sh [SECONDS]        JOBS sets the build's parallelism and how many
# targets run at once (default: the number of cores).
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

# One target: fuzzes for SECONDS_PER_TARGET, keeps its findings in fuzz/regressions/,
# and writes its summary line to $RUNS/<name>/summary (status 1 there on a failure).
fuzz_target() {
  local name=$1
  local binary="build/fuzz/fuzz/${name}_fuzzer"
  local work="$RUNS/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/corpus/"; fi
  local dirs=("$work/corpus")
  if [ -d "fuzz/regressions/$name" ]; then dirs+=("fuzz/regressions/$name"); fi

  local status=0
  "$binary" "${dirs[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" \
    >"$work/log.txt" 2>&1 || status=$?

  local executions
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1)"
  local findings=() artifact
  for artifact in "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/timeout-* \
                  "$work"/artifacts/oom-*; do
    [ -e "$artifact" ] || continue
    mkdir -p "fuzz/regressions/$name"
    cp "$artifact" "fuzz/regressions/$name/"
    findings+=("fuzz/regressions/$name/$(basename "$artifact")")
  done
  local line="$name: executions ${executions:-unknown}, findings ${#findings[@]}"
  if [ "${#findings[@]}" -gt 0 ]; then line+=" (${findings[*]})"; fi
  local slow
  slow="$(find "$work/artifacts" -name 'slow-unit-*' | wc -l)"
  if [ "$slow" -gt 0 ]; then line+=", slow inputs $slow (in $work/artifacts)"; fi
  if [ "$status" -ne 0 ] && [ "${#findings[@]}" -eq 0 ]; then
    line+=", libFuzzer exited with status $status (see $work/log.txt)"
  fi
  echo "$line" >"$work/summary"
  if [ "$status" -ne 0 ] || [ "${#findings[@]}" -gt 0 ]; then echo 1 >"$work/failed"; fi
}

# The targets run JOBS at a time (each libFuzzer process uses one core), each for the
# full SECONDS_PER_TARGET.
names=()
for source in fuzz/*_fuzzer.cpp; do names+=("$(basename "$source" _fuzzer.cpp)"); done
running=0
for name in "${names[@]}"; do
  echo "=== fuzz: $name for ${SECONDS_PER_TARGET}s"
  fuzz_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
echo "=== fuzz summary (${SECONDS_PER_TARGET}s per target, $JOBS at a time)"
for name in "${names[@]}"; do
  work="$RUNS/$name"
  if [ -f "$work/failed" ] || [ ! -f "$work/summary" ]; then
    failed=1
    tail -n 40 "$work/log.txt" 2>/dev/null || true
  fi
  cat "$work/summary" 2>/dev/null || echo "$name: no summary (see $work/log.txt)"
done
exit "$failed"
