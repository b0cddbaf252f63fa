#!/usr/bin/env bash
# Checks the code's form: clang-format over the sources (no changes allowed) and
# clang-tidy over src/ with the default build's compile_commands.json (no findings
# allowed). Needs clang-format and clang-tidy-16 (scripts/install-deps.sh) and the
# default build configured (cmake --preset default); nothing needs to be built.
#
#   bash scripts/check-style.sh                  format and tidy
#   bash scripts/check-style.sh --format-only    format only (what scripts/test.sh runs)
#   bash scripts/check-style.sh --tidy-only      tidy only
#
# Tidy runs one clang-tidy per file of src/, JOBS (default: the number of
# processors) at a time, and fails when any file has a finding, does not compile for
# clang, or runs longer than TIDY_FILE_TIMEOUT seconds (default 900). Headers are
# checked as part of the files that include them (HeaderFilterRegex in .clang-tidy);
# a finding in a header is listed once in the summary.
#
# clang-tidy 16 is used because clang-tidy 14 cannot parse libstdc++ 12's
# std::expected. clang 16 spells C++23 "c++2b", and libstdc++ 12 only declares
# std::expected when __cpp_concepts is at C++20's final level, which clang 16 does
# not announce yet: the extra arguments give it both. Boost 1.74 offers Asio's
# coroutines (awaitable, use_awaitable) to clang only under the old Coroutines TS;
# clang 16 has C++20 coroutines, which BOOST_ASIO_HAS_CO_AWAIT turns on.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/default
mode="${1:-}"
case "$mode" in
  "" | --format-only | --tidy-only) ;;
  *)
    echo "usage: bash scripts/check-style.sh [--format-only | --tidy-only]" >&2
    exit 2
    ;;
esac
status=0

if [ "$mode" != "--tidy-only" ]; then
  echo "=== clang-format"
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
                                       'fuzz/*.cpp' 'fuzz/*.h')
  clang-format --dry-run -Werror "${sources[@]}" || status=1
  if [ "$mode" = "--format-only" ]; then
    exit $status
  fi
fi

echo "=== clang-tidy"
# compile_commands.json and the generated config/version.h are both written by
# cmake --preset default.
if [ ! -f "$BUILD/compile_commands.json" ] || [ ! -f "$BUILD/generated/config/version.h" ]; then
  echo "check-style: $BUILD is not configured; run cmake --preset default" >&2
  exit 1
fi
mapfile -t tidy_sources < <(git ls-files 'src/*.cpp')
extra=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -DBOOST_ASIO_HAS_CO_AWAIT=1)
jobs="${JOBS:-$(nproc)}"
file_timeout="${TIDY_FILE_TIMEOUT:-900}"
cache_dir="${TIDY_CACHE_DIR-${XDG_CACHE_HOME:-$HOME/.cache}/solvane-tidy}"
work="$BUILD/tidy"
rm -rf "$work"
mkdir -p "$work"
# The slowest files of the last run start first, so that no long file is left for
# the end while the other workers are idle; new files go last.
times_file="${cache_dir:-$BUILD}/tidy-times.txt"
mkdir -p "$(dirname "$times_file")"
if [ -f "$times_file" ]; then
  mapfile -t tidy_sources < <(
    sort -k2,2nr "$times_file" | awk '{print $1}' | grep -Fxf <(printf '%s\n' "${tidy_sources[@]}") || true
    printf '%s\n' "${tidy_sources[@]}" | grep -Fvxf <(awk '{print $1}' "$times_file") || true
  )
fi

# The cache: a file that passed is not checked again while its key is unchanged. The
# key holds clang-tidy (with its LLVM libraries) and clang, every .clang-tidy, the
# arguments, the file's compile commands, its preprocessed text, and the name and
# whole text of every file the preprocessor read for it (system headers included,
# comments and so every NOLINT included); anything that can change the result
# changes the key. Only passes are kept: findings are always found afresh. A file
# whose key cannot be made is simply checked. TIDY_CACHE_DIR= (empty) turns the
# cache off.
base_key=""
if [ -n "$cache_dir" ]; then
  mkdir -p "$cache_dir"
  find "$cache_dir" -type f -mtime +30 -delete
  base_key=$({
    tidy_binary=$(readlink -f "$(command -v clang-tidy-16)")
    sha256sum "$tidy_binary" "$(readlink -f "$(command -v clang++-16)")"
    ldd "$tidy_binary" | awk 'tolower($1) ~ /llvm|clang/ {print $3}' | xargs -r sha256sum
    git ls-files -z '.clang-tidy' '*/.clang-tidy' | xargs -0 -r sha256sum
    printf '%s\n' "${extra[@]}"
  } | sha256sum | cut -c1-64)
  # For each file, a script printing the preprocessed text of each of its compile
  # commands, as clang-tidy reads them (its extra arguments come last), and writing
  # the files read into $work/<n>.dep<i>.
  python3 - "$BUILD/compile_commands.json" "$work" "${extra[@]}" -- "${tidy_sources[@]}" <<'EOF'
import json, os, shlex, sys
database, work = sys.argv[1], sys.argv[2]
cut = sys.argv.index("--")
extra, files = sys.argv[3:cut], sys.argv[cut + 1:]
scripts = {}
for entry in json.load(open(database)):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = ["clang++-16"], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and not arg.startswith("-o"):
            kept.append(arg)
    scripts.setdefault(entry["file"], []).append((entry["directory"], kept))
for name in files:
    base = os.path.join(work, name.replace("/", "_"))
    commands = [
        "cd " + shlex.quote(directory) + " && " +
        shlex.join(args + extra + ["-E", "-C", "-MD", "-MF", os.path.abspath(base) + ".dep%d" % i, "-o", "-"])
        for i, (directory, args) in enumerate(scripts.get(os.path.abspath(name), []))
    ]
    if commands:
        with open(base + ".pp.sh", "w") as out:
            out.write("set -e\n" + "\n".join(commands) + "\n")
EOF
fi

# One file: its output in $work/<n>.log, "<file> <seconds> <status> <how>" in
# $work/<n>.result (how: "checked" or "cached").
tidy_one() {
  set -o pipefail
  local file=$1 log key=""
  log="$work/$(printf '%s' "$file" | tr '/' '_')"
  local start=$SECONDS rc=0
  if [ -n "$base_key" ] && [ -f "$log.pp.sh" ]; then
    key=$({
      echo "$base_key $file"
      cat "$log.pp.sh"
      bash "$log.pp.sh" 2>/dev/null || exit 1
      sed -e 's/^[^:]*://' -e 's/\\$//' "$log".dep* | tr ' ' '\n' | grep -v '^$' | xargs -r sha256sum --
    } | sha256sum | cut -c1-64) || key=""
    if [ -n "$key" ] && [ -f "$cache_dir/$key" ]; then
      touch "$cache_dir/$key"
      : >"$log.log"
      echo "$file $((SECONDS - start)) 0 cached" >"$log.result"
      return
    fi
  fi
  timeout "$file_timeout" clang-tidy-16 --quiet -p "$BUILD" "${extra_args[@]}" "$file" >"$log.log" 2>&1 || rc=$?
  # A finding fails the file even should .clang-tidy stop making findings errors.
  if [ "$rc" -eq 0 ] && grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log.log"; then rc=1; fi
  if [ "$rc" -eq 0 ] && [ -n "$key" ]; then : >"$cache_dir/$key"; fi
  echo "$file $((SECONDS - start)) $rc checked" >"$log.result"
  if [ "$rc" -eq 124 ]; then
    echo "check-style: clang-tidy did not finish $file in $file_timeout s" >&2
  elif [ "$rc" -ne 0 ]; then
    echo "check-style: findings in $file" >&2
  fi
}
export -f tidy_one
export BUILD work file_timeout cache_dir base_key
export TIDY_EXTRA_ARGS="${extra[*]/#/--extra-arg=}"
printf '%s\n' "${tidy_sources[@]}" |
  xargs -d '\n' -P "$jobs" -I{} bash -c 'read -ra extra_args <<<"$TIDY_EXTRA_ARGS"; tidy_one "$1"' _ {}

# Times of the files checked now, and the last known times of those taken from the cache.
cat "$work"/*.result >"$work/results.txt"
{
  awk '$4 == "checked" {print $1, $2, $3}' "$work/results.txt"
  if [ -f "$times_file" ]; then
    awk 'NR == FNR { if ($4 == "cached") cached[$1] = 1; next } $1 in cached' "$work/results.txt" "$times_file"
  fi
} | sort -k2,2nr >"$work/times.txt"
mv "$work/times.txt" "$times_file"
checked=$(awk '$4 == "checked"' "$work/results.txt" | wc -l)
failed=$(awk '$3 != 0' "$work/results.txt" | wc -l)
for result in "$work"/*.result; do
  read -r file _ rc _ <"$result"
  [ "$rc" -eq 0 ] && continue
  echo "--- $file"
  # Drop clang-tidy's "N warnings generated." counts (warnings in system headers and
  # in files the header filter leaves out, never shown).
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "${result%.result}.log" || true
  [ "$rc" -eq 124 ] && echo "$file: clang-tidy did not finish in $file_timeout s"
done
echo "clang-tidy: ${#tidy_sources[@]} files, $checked checked ($jobs at a time)," \
  "$((${#tidy_sources[@]} - checked)) unchanged since they passed${cache_dir:+ (cache $cache_dir)}"
if [ "$checked" -ne 0 ]; then
  echo "slowest:"
  awk '$4 == "checked"' "$work/results.txt" | sort -k2,2nr | head -n 5 | awk '{printf "  %s %s s\n", $1, $2}'
fi
if [ "$failed" -ne 0 ]; then
  findings=$(cat "$work"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
  if [ -n "$findings" ]; then
    echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) distinct findings:"
    printf '%s\n' "$findings"
  fi
  echo "clang-tidy: $failed of ${#tidy_sources[@]} files failed" >&2
  status=1
else
  echo "clang-tidy: no findings"
fi

exit $status
