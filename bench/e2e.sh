#!/usr/bin/env bash
# End-to-end figures for solvane-cli against a local HTTPS server (page_server, built
# next to the benchmarks whenever the tests are built). Prints figures; asserts
# nothing about them.
#
#   bash bench/e2e.sh [BUILD_DIR]        BUILD_DIR defaults to build/default
#   REPS=5 MEM_REPS=3 bash bench/e2e.sh  runs per figure (medians are printed)
#   DELIVERIES="chunked large" MEM_REPS=0 bash bench/e2e.sh
#                                        only those deliveries; no memory figures
#
# 1. Wall time: 50 handle inputs through one `solvane-cli resolve` process, against
#    the same 50 pages fetched by one curl process with 50 URLs. Both open a fresh
#    TLS connection per page: solvane-cli always does; curl is told to with
#    "Connection: close" and --no-sessionid (no connection or TLS session is reused),
#    and the server's handshake count is checked to be 50 for each run. A loop of 50
#    curl processes, one per URL, is timed too, for reference. Small pages (4 KB,
#    canonical channel link) and large ones (1.5 MB video page, ID in the JSON).
#    Large pages go out with a Content-Length and chunked (no length) over HTTP/1.1,
#    and over HTTP/2 with and without a content-length: nghttpd (Debian's
#    nghttp2-server) serves the same page files under the same certificate. nghttpd
#    speaks nothing but HTTP/2 and logs the protocol each TLS handshake negotiated;
#    every connection of every run is checked to be h2, and each curl transfer's
#    %{http_version} to be 2. curl would send every URL over one HTTP/2 connection
#    (it ignores "Connection: close" there), so its URLs name 50 different ports,
#    which --connect-to maps all to nghttpd: no connection matches another. Without a
#    content-length nghttpd is slow to end each response (a single curl fetch took
#    200 ms against 28 ms with the length), so that delivery's wall times are mostly
#    the server's; its faults and CPU figures are the clients' own.
# 2. Peak resident memory (GNU time's "Maximum resident set size") of
#    `solvane-cli bulk --json` over 1, 10, 25, 50 and 100 large pages.
#
# Every run's answers are checked (each page's channel ID, HTTP 200 for curl); the
# script exits 1 when it could not measure (missing programs, a server that does not
# start, a failed or wrong run) and 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-build/default}"
REPS="${REPS:-5}"
MEM_REPS="${MEM_REPS:-3}"
DELIVERIES="${DELIVERIES:-small chunked h2 h2-chunked large}"
PAGES=50
CLI="$BUILD_DIR/src/cli/solvane-cli"
PAGE_SERVER="$BUILD_DIR/bench/page_server"
GNU_TIME=/usr/bin/time

fail() {
  echo "e2e: $*" >&2
  exit 1
}

[ -x "$CLI" ] || fail "$CLI not found; build first (README), or give the build folder as argument"
[ -x "$PAGE_SERVER" ] || fail "$PAGE_SERVER not found; it is built with the tests and benchmarks on"
command -v curl >/dev/null || fail "curl not found; run scripts/install-deps.sh"
NGHTTPD="$(command -v nghttpd || echo /usr/sbin/nghttpd)"
[ -x "$NGHTTPD" ] || fail "nghttpd not found; run scripts/install-deps.sh (package nghttp2-server)"
[ -x "$GNU_TIME" ] || fail "$GNU_TIME not found; run scripts/install-deps.sh (package time)"

source scripts/lib/ports.sh

WORK="$(mktemp -d "${TMPDIR:-/tmp}/solvane-e2e.XXXXXX")"
SERVER_PID=""
SERVER_FD=""
NGHTTPD_PID=""
H2_LOG=""

stop_server() {
  if [ -n "$NGHTTPD_PID" ]; then
    kill "$NGHTTPD_PID" 2>/dev/null || true
    wait "$NGHTTPD_PID" 2>/dev/null || true
    NGHTTPD_PID=""
  fi
  H2_LOG=""
  # Closing the server's standard input ends it; the kill covers a server that hangs.
  if [ -n "$SERVER_FD" ]; then
    exec {SERVER_FD}>&-
    SERVER_FD=""
  fi
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

# start_server small|large|chunked|h2|h2-chunked: starts page_server and reads its
# details into PORT, CA_FILE, CONNECT_TO and EXPECTED (one channel ID per line, page
# order); for h2 and h2-chunked also nghttpd on the same pages (see start_nghttpd).
# CURL_CONNECT_TO and CURL_URLS are what the one curl process is given, HTTP_VERSION
# what its transfers must report.
start_server() {
  local size="$1" dir="$WORK/$1" flags=()
  [ "$size" = large ] && flags=(--large)
  [ "$size" = chunked ] && flags=(--large --chunked)
  [ "$size" = h2 ] || [ "$size" = h2-chunked ] && flags=(--large --htdocs "$dir/htdocs")
  mkdir -p "$dir"
  rm -f "$dir/stdin" "$dir/info"  # a server started before on these pages
  mkfifo "$dir/stdin"
  "$PAGE_SERVER" --pages "$PAGES" "${flags[@]}" --info "$dir/info" <"$dir/stdin" 2>"$dir/server.log" &
  SERVER_PID=$!
  exec {SERVER_FD}>"$dir/stdin"
  local waited=0
  while [ ! -f "$dir/info" ]; do
    kill -0 "$SERVER_PID" 2>/dev/null || fail "page_server ended: $(cat "$dir/server.log")"
    [ "$waited" -lt 1200 ] || fail "page_server did not start within 120 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  PORT="$(awk '$1 == "port" { print $2 }' "$dir/info")"
  CA_FILE="$(awk '$1 == "ca" { print $2 }' "$dir/info")"
  CONNECT_TO="$(awk '$1 == "connect-to" && index($2, "www.youtube.com:443:") == 1 { print $2 }' "$dir/info")"
  EXPECTED="$(awk '$1 == "page" { print $3 }' "$dir/info")"
  [ -n "$PORT" ] && [ -n "$CA_FILE" ] && [ -n "$CONNECT_TO" ] || fail "page_server's details are incomplete"
  CURL_CONNECT_TO="$CONNECT_TO"
  CURL_URLS=("${URLS[@]}")
  HTTP_VERSION=1.1
  case "$size" in
    h2) start_nghttpd "$dir" ;;
    h2-chunked) start_nghttpd "$dir" --no-content-length ;;
  esac
}

# start_nghttpd DIR [FLAGS...]: serves DIR/htdocs over HTTP/2 with page_server's
# certificate, on a free port of 127.0.0.1, logging to H2_LOG; points CONNECT_TO at it.
start_nghttpd() {
  local dir="$1" cert key port tries=0
  shift
  cert="$(awk '$1 == "cert" { print $2 }' "$dir/info")"
  key="$(awk '$1 == "key" { print $2 }' "$dir/info")"
  [ -n "$cert" ] && [ -n "$key" ] || fail "page_server did not write its certificate and key"
  H2_LOG="$dir/nghttpd.log"
  while :; do
    pick_free_port port || fail "no free port found on 127.0.0.1"
    "$NGHTTPD" -v --address=127.0.0.1 --htdocs="$dir/htdocs" "$@" "$port" "$key" "$cert" >"$H2_LOG" 2>&1 &
    NGHTTPD_PID=$!
    local waited=0
    while kill -0 "$NGHTTPD_PID" 2>/dev/null && ! grep -q "listen 127.0.0.1:$port" "$H2_LOG"; do
      [ "$waited" -lt 100 ] || fail "nghttpd did not start within 10 s: $(head -3 "$H2_LOG")"
      sleep 0.1
      waited=$((waited + 1))
    done
    grep -q "listen 127.0.0.1:$port" "$H2_LOG" && break
    wait "$NGHTTPD_PID" 2>/dev/null || true # the port was taken: another one
    NGHTTPD_PID=""
    tries=$((tries + 1))
    [ "$tries" -lt 10 ] || fail "nghttpd could not listen: $(head -3 "$H2_LOG")"
  done
  CONNECT_TO="www.youtube.com:443:127.0.0.1:$port"
  CURL_CONNECT_TO="www.youtube.com::127.0.0.1:$port"
  CURL_URLS=()
  for ((i = 0; i < PAGES; i++)); do CURL_URLS+=("https://www.youtube.com:$((10000 + i))/@bench$i"); done
  HTTP_VERSION=2
}

# TLS handshakes the server has seen, not counting the question itself. Between two
# calls, the first call's own connection counts too: see made(). Behind nghttpd, the
# handshakes that negotiated h2, from its log (nothing is asked).
connections() {
  if [ -n "$H2_LOG" ]; then
    grep -c '^The negotiated protocol: h2$' "$H2_LOG" || true
    return
  fi
  curl -sS --fail --connect-to "$CONNECT_TO" --cacert "$CA_FILE" https://www.youtube.com/stats |
    awk '$1 == "connections" { print $2 - 1 }'
}

# made BEFORE AFTER: connections made between two connections() calls by the client.
made() {
  if [ -n "$H2_LOG" ]; then echo $(($2 - $1)); else echo $(($2 - $1 - 1)); fi
}

now_us() { echo "${EPOCHREALTIME/./}"; }

# median FILE: the median of the numbers in FILE, one a line.
median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

HANDLES=()
URLS=()
for ((i = 0; i < PAGES; i++)); do
  HANDLES+=("@bench$i")
  URLS+=("https://www.youtube.com/@bench$i")
done

# One timed run of each client; the elapsed microseconds go to $dir/{cli,curl1,curln}.
run_cli() {
  local dir="$1" before after start end
  before="$(connections)" || fail "page_server did not answer"
  start="$(now_us)"
  "$GNU_TIME" -f '%R %U %S' -o "$dir/cli.time" "$CLI" resolve --connect-to "$CONNECT_TO" --cacert "$CA_FILE" \
    "${HANDLES[@]}" >"$dir/cli.out" 2>"$dir/cli.err" || fail "solvane-cli resolve failed: $(head -3 "$dir/cli.err")"
  end="$(now_us)"
  awk '{ print $1 >> "'"$dir/cli.faults"'"; print ($2 + $3) * 1000 >> "'"$dir/cli.cpu"'" }' "$dir/cli.time"
  after="$(connections)" || fail "page_server did not answer"
  [ "$(cat "$dir/cli.out")" = "$EXPECTED" ] || fail "solvane-cli resolve printed other IDs than the pages hold"
  [ "$(made "$before" "$after")" -eq "$PAGES" ] || fail "solvane-cli made $(made "$before" "$after") connections for $PAGES pages"
  echo $((end - start)) >>"$dir/cli"
}

run_curl_one_process() {
  local dir="$1" before after start end args=()
  for url in "${CURL_URLS[@]}"; do args+=(-o /dev/null "$url"); done
  before="$(connections)" || fail "page_server did not answer"
  start="$(now_us)"
  "$GNU_TIME" -f '%R %U %S' -o "$dir/curl1.time" curl -sS --fail --connect-to "$CURL_CONNECT_TO" --cacert "$CA_FILE" \
    --no-sessionid -H "Connection: close" -w '%{http_code} %{num_connects} %{size_download} %{http_version}\n' \
    "${args[@]}" >"$dir/curl1.out" || fail "curl failed"
  end="$(now_us)"
  awk '{ print $1 >> "'"$dir/curl1.faults"'"; print ($2 + $3) * 1000 >> "'"$dir/curl1.cpu"'" }' "$dir/curl1.time"
  after="$(connections)" || fail "page_server did not answer"
  [ "$(awk -v v="$HTTP_VERSION" '$1 == 200 && $2 == 1 && $3 > 0 && $4 == v' "$dir/curl1.out" | wc -l)" -eq "$PAGES" ] ||
    fail "curl did not fetch every page over HTTP/$HTTP_VERSION on a connection of its own: $(head -3 "$dir/curl1.out")"
  [ "$(made "$before" "$after")" -eq "$PAGES" ] || fail "curl made $(made "$before" "$after") connections for $PAGES pages"
  echo $((end - start)) >>"$dir/curl1"
}

run_curl_per_url() {
  local dir="$1" start end
  : >"$dir/curln.out"
  start="$(now_us)"
  for url in "${URLS[@]}"; do
    curl -sS --fail --connect-to "$CONNECT_TO" --cacert "$CA_FILE" -o /dev/null -w '%{http_code}\n' "$url" \
      >>"$dir/curln.out" || fail "curl failed for $url"
  done
  end="$(now_us)"
  [ "$(grep -c '^200$' "$dir/curln.out")" -eq "$PAGES" ] || fail "curl did not fetch every page"
  echo $((end - start)) >>"$dir/curln"
}

ms() { awk -v us="$1" 'BEGIN { printf "%8.1f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

time_size() {
  local size="$1" dir="$WORK/$1"
  for ((r = 0; r < REPS; r++)); do
    run_cli "$dir"
    run_curl_one_process "$dir"
    run_curl_per_url "$dir"
  done
  local cli curl1 curln
  cli="$(median "$dir/cli")"
  curl1="$(median "$dir/curl1")"
  curln="$(median "$dir/curln")"
  local delivery="with a Content-Length"
  [ "$size" = chunked ] && delivery="chunked, no Content-Length"
  [ "$size" = h2 ] && delivery="HTTP/2 from nghttpd, with a content-length, every connection h2"
  [ "$size" = h2-chunked ] && delivery="HTTP/2 from nghttpd, no content-length, every connection h2"
  echo "$size pages, $delivery ($(awk '$1 == "page"' "$dir/info" | wc -l) distinct, $(curl -sS --connect-to "$CONNECT_TO" --cacert "$CA_FILE" -o /dev/null -w '%{size_download}' https://www.youtube.com/@bench0) bytes each for /@bench0):"
  echo "  solvane-cli resolve, 1 process, 50 inputs        $(ms "$cli")"
  echo "  curl, 1 process, 50 URLs, fresh connection each  $(ms "$curl1")"
  echo "  curl, 50 processes, 1 URL each                   $(ms "$curln")"
  echo "  ratio solvane-cli / curl (1 process)             $(ratio "$cli" "$curl1")   (target <= 1.1)"
  # Each run times solvane-cli and curl one right after the other, so the ratio within
  # a run is less swayed by the machine's load changing from run to run.
  paste "$dir/cli" "$dir/curl1" | awk '{ printf "%.4f\n", $1 / $2 }' >"$dir/pairs"
  echo "  the same, run by run: median $(awk '{ printf "%.2f", $1 }' <<<"$(median "$dir/pairs")"), from $(sort -n "$dir/pairs" | head -1 | awk '{ printf "%.2f", $1 }') to $(sort -n "$dir/pairs" | tail -1 | awk '{ printf "%.2f", $1 }')"
  echo "  minor page faults: solvane-cli $(median "$dir/cli.faults"), curl $(median "$dir/curl1.faults"), ratio $(ratio "$(median "$dir/cli.faults")" "$(median "$dir/curl1.faults")")   (target <= 2)"
  echo "  CPU ms (user + system): solvane-cli $(median "$dir/cli.cpu"), curl $(median "$dir/curl1.cpu")"
  echo "  ratio solvane-cli / curl (50 processes)          $(ratio "$cli" "$curln")"
  echo "  all runs, ms: solvane-cli $(awk '{ printf " %.1f", $1 / 1000 }' "$dir/cli");  curl 1 process $(awk '{ printf " %.1f", $1 / 1000 }' "$dir/curl1");  curl 50 processes $(awk '{ printf " %.1f", $1 / 1000 }' "$dir/curln")"
}

echo "solvane-cli e2e benchmark: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $REPS runs each, medians"
echo

echo "== Wall time, $PAGES pages over local HTTPS"
for delivery in $DELIVERIES; do
  case "$delivery" in
    small | chunked | h2 | h2-chunked | large) ;;
    *) fail "unknown delivery $delivery (small, chunked, h2, h2-chunked, large)" ;;
  esac
  start_server "$delivery"
  time_size "$delivery"
  stop_server
  echo
done

[ "$MEM_REPS" -gt 0 ] || exit 0
start_server large
echo "== Peak resident memory of solvane-cli bulk --json over large pages (median of $MEM_REPS runs)"
printf "  %7s  %12s  %10s\n" entries "max RSS KiB" "wall s"
dir="$WORK/large"
for n in 1 10 25 50 100; do
  : >"$dir/list"
  for ((i = 0; i < n; i++)); do echo "@bench$((i % PAGES))" >>"$dir/list"; done
  : >"$dir/rss"
  : >"$dir/wall"
  for ((r = 0; r < MEM_REPS; r++)); do
    "$GNU_TIME" -v -o "$dir/time.txt" "$CLI" bulk "$dir/list" --json --connect-to "$CONNECT_TO" --cacert "$CA_FILE" \
      >"$dir/bulk.json" 2>"$dir/bulk.err" || fail "solvane-cli bulk failed over $n entries: $(head -3 "$dir/bulk.err")"
    grep -q "\"succeeded\":$n,\"failed\":0}" "$dir/bulk.json" || fail "solvane-cli bulk did not resolve all $n entries"
    [ "$(grep -o "\"channel_id\":\"$(echo "$EXPECTED" | head -1)\"" "$dir/bulk.json" | wc -l)" -eq "$n" ] ||
      fail "solvane-cli bulk answered other IDs than the pages hold"
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt" >>"$dir/rss"
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
      "$dir/time.txt" >>"$dir/wall"
  done
  printf "  %7d  %12d  %10.2f\n" "$n" "$(median "$dir/rss")" "$(median "$dir/wall")"
done
stop_server
