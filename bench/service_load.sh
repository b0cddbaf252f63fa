#!/usr/bin/env bash
# Load figures of the resolution service, with wrk as the load generator. Prints
# figures; asserts nothing about them.
#
#   bash bench/service_load.sh [BUILD_DIR]      BUILD_DIR defaults to build/default
#   REPS=3 DURATION=10 CONNECTIONS=16 bash bench/service_load.sh
#
# Every request is a cache hit: one lookup of https://www.youtube.com/@bench0 first
# fills the cache from a local HTTPS stand-in of the site (bench/page_server, reached
# through the server's --connect-to and --cacert), and every request of the runs
# repeats it. Each request is a POST on a new TLS connection, as the application's
# client makes them: the wrk script sends "Connection: close", the server closes
# after its reply and wrk connects again (the script counts answers that did not
# say "close"; HAProxy's count of TLS connections is printed beside its requests).
# TLS session resumption is turned off on every server here (OPENSSL_CONF with
# NumTickets = 0 and no session tickets; wrk would otherwise resume every session),
# so each connection is a full handshake, as the application's client, which keeps
# nothing between lookups, makes; an openssl s_client probe prints what each offers.
# All traffic is on 127.0.0.1; the servers run with a high --rate-limit and --burst,
# since the load comes from one client address.
#
# 1. One replica serving TLS itself, in-memory cache, side by side in alternating runs
#    with HAProxy answering a fixed reply over TLS on the same certificate (the same
#    number of threads: two each on a two-processor machine).
# 2. The three-replica cluster of scripts/cluster.sh (HAProxy with TLS in front, Redis
#    shared), the same requests.
# 3. Against the cluster, one replica killed (SIGKILL) a few seconds into a run, then
#    (after the cluster is restored) one stopped with SIGTERM: requests that failed,
#    requests that the killed replica held at that moment (HAProxy's count of its open
#    sessions just before), and HAProxy's retries and redispatches.
#
# The script exits 1 when it could not measure (missing programs, a component that
# does not start, a warm-up lookup with a wrong answer) and 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

BUILD_DIR="${1:-build/default}"
REPS="${REPS:-3}"
DURATION="${DURATION:-10}"
CONNECTIONS="${CONNECTIONS:-16}"
THREADS="${THREADS:-2}"
KILL_AFTER="${KILL_AFTER:-4}"
SERVER="$BUILD_DIR/src/server/solvane-server"
PAGE_SERVER="$BUILD_DIR/bench/page_server"
LUA="$ROOT/bench/service_load.lua"

fail() {
  echo "service_load: $*" >&2
  exit 1
}

for n in REPS DURATION CONNECTIONS THREADS KILL_AFTER; do
  [[ "${!n}" =~ ^[1-9][0-9]*$ ]] || fail "$n must be a positive whole number, not '${!n}'"
done
[ "$KILL_AFTER" -lt "$DURATION" ] || fail "KILL_AFTER ($KILL_AFTER) must be less than DURATION ($DURATION)"
for program in wrk haproxy redis-server openssl curl; do
  command -v "$program" >/dev/null || fail "$program not found; run scripts/install-deps.sh"
done
[ -x "$SERVER" ] || fail "$SERVER not found; build it first (cmake --build $BUILD_DIR --target solvane-server)"
[ -x "$PAGE_SERVER" ] || fail "$PAGE_SERVER not found; it is built with the tests and benchmarks on"
SERVER="$(realpath "$SERVER")"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/solvane-load.XXXXXX")"
PAGE_PID=""
SERVER_PID=""
HAPROXY_PID=""
WRK_PID=""
CLUSTER_DIR="$WORK/cluster"

stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop_pid "$WRK_PID"
  stop_pid "$HAPROXY_PID"
  stop_pid "$SERVER_PID"
  if [ -d "$CLUSTER_DIR/run" ]; then
    scripts/cluster.sh stop --state-dir "$CLUSTER_DIR" >/dev/null 2>&1 || true
  fi
  stop_pid "$PAGE_PID"
  if [ "${KEEP_WORK:-0}" = 1 ]; then
    echo "service_load: logs kept in $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Free loopback ports, none handed out twice.
source scripts/lib/ports.sh  # from the repository root (the script cd-ed there)
free_port() { pick_free_port "$1" "${2:-1}" || fail "no free port found on 127.0.0.1"; }

# Waits up to $1 seconds for "$2..." to succeed.
wait_for() {
  local limit="$1" i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ---- the site's stand-in -------------------------------------------------------

"$PAGE_SERVER" --pages 1 --ignore-stdin --info "$WORK/pages.info" >"$WORK/page_server.log" 2>&1 &
PAGE_PID=$!
wait_for 15 test -f "$WORK/pages.info" || fail "page_server did not start; $(cat "$WORK/page_server.log")"
CA="$(awk '$1 == "ca" { print $2 }' "$WORK/pages.info")"
CHANNEL_ID="$(awk '$1 == "page" && $2 == "/@bench0" { print $3 }' "$WORK/pages.info")"
SITE_ARGS=(--cacert "$CA")
while read -r entry; do SITE_ARGS+=(--connect-to "$entry"); done < <(awk '$1 == "connect-to" { print $2 }' "$WORK/pages.info")
if [ -z "$CA" ] || [ -z "$CHANNEL_ID" ] || [ "${#SITE_ARGS[@]}" -le 2 ]; then
  fail "page_server's details are incomplete"
fi
INPUT="https://www.youtube.com/@bench0"
BODY="{\"url\":\"$INPUT\"}"
export BENCH_BODY="$BODY" BENCH_EXPECT="$CHANNEL_ID"

# ---- certificate and TLS settings ----------------------------------------------

mkdir -p "$WORK/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$WORK/tls/key.pem" -out "$WORK/tls/cert.pem" \
  2>"$WORK/tls/openssl.log" || fail "openssl could not make a certificate: $(cat "$WORK/tls/openssl.log")"
cat "$WORK/tls/cert.pem" "$WORK/tls/key.pem" >"$WORK/tls/haproxy.pem"
CERT="$WORK/tls/cert.pem"
cat >"$WORK/tls/openssl.cnf" <<'EOF'
# No TLS session resumption: no TLS 1.3 tickets, no TLS 1.2 session tickets.
openssl_conf = bench_conf
[bench_conf]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
NumTickets = 0
Options = -SessionTicket
EOF
NO_RESUME="$WORK/tls/openssl.cnf"

# "New" or "Reused": whether a second connection to port $1 resumes the first's session.
resumption_probe() {
  local port="$1" first second
  rm -f "$WORK/tls/session.pem"
  first="$(openssl s_client -connect "127.0.0.1:$port" -servername localhost -sess_out "$WORK/tls/session.pem" \
    </dev/null 2>/dev/null | awk '/^(New|Reused),/ { print $1 }' | tr -d ,)"
  if [ ! -s "$WORK/tls/session.pem" ]; then
    echo "first connection: ${first:-?}; no session to resume"
    return
  fi
  second="$(openssl s_client -connect "127.0.0.1:$port" -servername localhost -sess_in "$WORK/tls/session.pem" \
    </dev/null 2>/dev/null | awk '/^(New|Reused),/ { print $1 }' | tr -d ,)"
  echo "first connection: ${first:-?}; second, offering the first's session: ${second:-?}"
}

post() {
  curl -sS --max-time 15 --cacert "$CERT" -H 'Content-Type: application/json' --data-binary "$BODY" "$1"
}

# One wrk run against $2; the RESULT line goes to $WORK/$1.result.
run_wrk() {
  local name="$1" url="$2"
  wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --timeout 10s -s "$LUA" "$url" >"$WORK/$name.out" 2>&1 ||
    fail "wrk failed against $url: $(tail -n 5 "$WORK/$name.out")"
  grep '^RESULT ' "$WORK/$name.out" >"$WORK/$name.result" || fail "wrk printed no result: $(cat "$WORK/$name.out")"
}

# A field of a RESULT file.
field() {
  tr ' ' '\n' <"$WORK/$1.result" | awk -F= -v k="$2" '$1 == k { print $2 }'
}

failed_of() {
  echo $(($(field "$1" bad_status) + $(field "$1" bad_body) + $(field "$1" connect_errors) + $(field "$1" read_errors) + $(field "$1" write_errors) + $(field "$1" timeouts)))
}

print_run() {
  printf '  %-4s %-22s %9s %9s %9s %8s %7s %9s\n' "$1" "$2" "$(field "$3" rps)" "$(field "$3" p50_ms)" \
    "$(field "$3" p99_ms)" "$(field "$3" requests)" "$(failed_of "$3")" "$(field "$3" kept_open)"
}
print_head() {
  printf '  %-4s %-22s %9s %9s %9s %8s %7s %9s\n' run target req/s p50_ms p99_ms requests failed kept_open
}

# Prometheus counter $2 summed over the /metrics of the base URLs $1 (blank-separated).
metric_sum() {
  local url total=0 value
  for url in $1; do
    value="$(curl -fsS --max-time 5 --cacert "$CERT" "$url/metrics" | awk -v m="$2" '$1 == m { print $2 }')"
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# HAProxy's statistics (CSV) field $3 of server $2 from the statistics page $1.
stat_field() {
  curl -fsS --max-time 5 "$1" | awk -F, -v sv="$2" -v f="$3" '
    NR == 1 { sub(/^# /, ""); for (i = 1; i <= NF; i++) col[$i] = i; next }
    $2 == sv { print $(col[f]); exit }'
}

# HAProxy's "show info" field $2 from the statistics socket on port $1.
haproxy_info() {
  local out
  out="$(exec 3<>"/dev/tcp/127.0.0.1/$1" && echo "show info" >&3 && cat <&3)" || return 1
  echo "$out" | awk -F': ' -v k="$2" '$1 == k { print $2 }'
}

echo "service_load: $(nproc) processors; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "service_load: $REPS runs of ${DURATION} s per figure, wrk -t $THREADS -c $CONNECTIONS, one TLS connection per request"
echo "service_load: server $SERVER"

# ---- 1. one replica beside HAProxy's fixed reply ---------------------------------

free_port SERVER_PORT
free_port FIXED_PORT
free_port FIXED_STATS
OPENSSL_CONF="$NO_RESUME" "$SERVER" --listen "127.0.0.1:$SERVER_PORT" --tls-cert "$CERT" --tls-key "$WORK/tls/key.pem" \
  "${SITE_ARGS[@]}" --rate-limit 1000000000 --burst 1000000 >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
SERVER_URL="https://127.0.0.1:$SERVER_PORT"
wait_for 15 curl -fsS --max-time 2 --cacert "$CERT" "$SERVER_URL/readyz" ||
  fail "solvane-server did not become ready: $(tail -n 5 "$WORK/server.log")"

cat >"$WORK/fixed.cfg" <<EOF
global
    maxconn 4096
    stats socket ipv4@127.0.0.1:$FIXED_STATS level user
defaults
    mode http
    timeout connect 2s
    timeout client 15s
    timeout server 15s
frontend fixed
    bind 127.0.0.1:$FIXED_PORT ssl crt $WORK/tls/haproxy.pem
    http-request return status 200 content-type application/json string '{"channel_id":"$CHANNEL_ID"}'
EOF
OPENSSL_CONF="$NO_RESUME" haproxy -db -f "$WORK/fixed.cfg" >"$WORK/fixed.log" 2>&1 &
HAPROXY_PID=$!
FIXED_URL="https://127.0.0.1:$FIXED_PORT"
wait_for 10 sh -c "curl -fsS --max-time 2 --cacert '$CERT' -d x '$FIXED_URL/' | grep -q '$CHANNEL_ID'" ||
  fail "HAProxy did not start: $(tail -n 5 "$WORK/fixed.log")"

answer="$(post "$SERVER_URL/api/v1/resolve")" || fail "the warm-up lookup failed"
[ "$answer" = "{\"channel_id\":\"$CHANNEL_ID\"}" ] || fail "the warm-up lookup answered $answer, not $CHANNEL_ID"
echo "service_load: warm-up lookup answered $answer (page from the stand-in)"
echo "service_load: TLS resumption, solvane-server: $(resumption_probe "$SERVER_PORT")"
echo "service_load: TLS resumption, HAProxy:        $(resumption_probe "$FIXED_PORT")"

hits_before="$(metric_sum "$SERVER_URL" solvane_cache_hits_total)"
misses_before="$(metric_sum "$SERVER_URL" solvane_cache_misses_total)"
ssl_before="$(haproxy_info "$FIXED_STATS" CumSslConns)"
server_rps=()
server_p50=()
server_p99=()
fixed_rps=()
fixed_p50=()
fixed_p99=()
fixed_requests=0
server_kept_open=0
echo
echo "== 1. One replica (TLS served by solvane-server, in-memory cache, every request a cache hit)"
echo "      beside HAProxy answering a fixed reply over TLS on the same certificate"
print_head
for ((rep = 1; rep <= REPS; rep++)); do
  # Alternating order, so that neither side always runs first.
  if ((rep % 2)); then order="server fixed"; else order="fixed server"; fi
  for target in $order; do
    if [ "$target" = server ]; then
      run_wrk "server-$rep" "$SERVER_URL/api/v1/resolve"
      print_run "$rep" solvane-server "server-$rep"
      server_rps+=("$(field "server-$rep" rps)")
      server_p50+=("$(field "server-$rep" p50_ms)")
      server_p99+=("$(field "server-$rep" p99_ms)")
      server_kept_open=$((server_kept_open + $(field "server-$rep" kept_open)))
    else
      run_wrk "fixed-$rep" "$FIXED_URL/api/v1/resolve"
      print_run "$rep" "HAProxy fixed reply" "fixed-$rep"
      fixed_rps+=("$(field "fixed-$rep" rps)")
      fixed_p50+=("$(field "fixed-$rep" p50_ms)")
      fixed_p99+=("$(field "fixed-$rep" p99_ms)")
      fixed_requests=$((fixed_requests + $(field "fixed-$rep" requests)))
    fi
  done
done
ssl_after="$(haproxy_info "$FIXED_STATS" CumSslConns)"
hits_after="$(metric_sum "$SERVER_URL" solvane_cache_hits_total)"
misses_after="$(metric_sum "$SERVER_URL" solvane_cache_misses_total)"
m_server="$(median "${server_rps[@]}")"
m_fixed="$(median "${fixed_rps[@]}")"
echo "  median solvane-server:      $m_server req/s, p50 $(median "${server_p50[@]}") ms, p99 $(median "${server_p99[@]}") ms"
echo "  median HAProxy fixed reply: $m_fixed req/s, p50 $(median "${fixed_p50[@]}") ms, p99 $(median "${fixed_p99[@]}") ms"
echo "  solvane-server / HAProxy (median req/s): $(awk -v a="$m_server" -v b="$m_fixed" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target: at least 0.8)"
echo "  connections: solvane-server answers without \"Connection: close\": $server_kept_open;" \
  "HAProxy: $((ssl_after - ssl_before)) TLS connections for $fixed_requests completed requests"
echo "  solvane-server cache during the runs: $((hits_after - hits_before)) hits, $((misses_after - misses_before)) misses"
stop_pid "$HAPROXY_PID"
HAPROXY_PID=""
stop_pid "$SERVER_PID"
SERVER_PID=""

# ---- 2. the cluster --------------------------------------------------------------

free_port CL_PORT
free_port CL_STATS
free_port CL_REDIS
free_port CL_REPLICA 3  # three consecutive ports for the replicas
CLUSTER_ARGS=(--server "$SERVER" --state-dir "$CLUSTER_DIR" --port "$CL_PORT" --stats-port "$CL_STATS"
  --redis-port "$CL_REDIS" --replica-port "$CL_REPLICA" --replicas 3 --tls-cert "$CERT" --tls-key "$WORK/tls/key.pem"
  -- "${SITE_ARGS[@]}" --rate-limit 1000000000 --burst 1000000)
cluster_start() {
  OPENSSL_CONF="$NO_RESUME" scripts/cluster.sh start "${CLUSTER_ARGS[@]}" >"$WORK/cluster-start.log" 2>&1 ||
    fail "scripts/cluster.sh could not start the cluster: $(cat "$WORK/cluster-start.log")"
}
cluster_start
CL_URL="https://127.0.0.1:$CL_PORT"
CL_STATS_URL="http://127.0.0.1:$CL_STATS/stats;csv"
REPLICA_URLS="http://127.0.0.1:$CL_REPLICA http://127.0.0.1:$((CL_REPLICA + 1)) http://127.0.0.1:$((CL_REPLICA + 2))"
answer="$(post "$CL_URL/api/v1/resolve")" || fail "the warm-up lookup through the cluster failed"
[ "$answer" = "{\"channel_id\":\"$CHANNEL_ID\"}" ] || fail "the warm-up lookup through the cluster answered $answer"
echo
echo "service_load: cluster up (HAProxy on $CL_PORT, replicas on $CL_REPLICA-$((CL_REPLICA + 2)), Redis on $CL_REDIS);" \
  "warm-up lookup answered $answer"
echo "service_load: TLS resumption, cluster's HAProxy: $(resumption_probe "$CL_PORT")"

hits_before="$(metric_sum "$REPLICA_URLS" solvane_cache_hits_total)"
misses_before="$(metric_sum "$REPLICA_URLS" solvane_cache_misses_total)"
cl_rps=()
cl_p50=()
cl_p99=()
echo
echo "== 2. Three replicas behind HAProxy (TLS at HAProxy, cache in Redis, every request a cache hit)"
print_head
for ((rep = 1; rep <= REPS; rep++)); do
  run_wrk "cluster-$rep" "$CL_URL/api/v1/resolve"
  print_run "$rep" cluster "cluster-$rep"
  cl_rps+=("$(field "cluster-$rep" rps)")
  cl_p50+=("$(field "cluster-$rep" p50_ms)")
  cl_p99+=("$(field "cluster-$rep" p99_ms)")
done
hits_after="$(metric_sum "$REPLICA_URLS" solvane_cache_hits_total)"
misses_after="$(metric_sum "$REPLICA_URLS" solvane_cache_misses_total)"
echo "  median cluster: $(median "${cl_rps[@]}") req/s, p50 $(median "${cl_p50[@]}") ms, p99 $(median "${cl_p99[@]}") ms"
echo "  replicas' cache during the runs: $((hits_after - hits_before)) hits, $((misses_after - misses_before)) misses"
for ((i = 1; i <= 3; i++)); do
  echo "  replica-$i answered $(stat_field "$CL_STATS_URL" "replica-$i" stot) requests in all"
done

# ---- 3. one replica killed during a run ------------------------------------------

# Runs wrk against the cluster, sends signal $1 to replica-2 after KILL_AFTER seconds.
kill_run() {
  local signal="$1" name="kill-$1" pid in_flight retries_before redispatches_before
  pid="$(cut -d' ' -f1 "$CLUSTER_DIR/run/replica-2.pid")"
  kill -0 "$pid" 2>/dev/null || fail "replica-2 is not running"
  retries_before="$(stat_field "$CL_STATS_URL" replicas wretr)"
  redispatches_before="$(stat_field "$CL_STATS_URL" replicas wredis)"
  wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --timeout 10s -s "$LUA" "$CL_URL/api/v1/resolve" \
    >"$WORK/$name.out" 2>&1 &
  WRK_PID=$!
  sleep "$KILL_AFTER"
  in_flight="$(stat_field "$CL_STATS_URL" replica-2 scur)"
  kill "-$signal" "$pid"
  wait "$WRK_PID" || fail "wrk failed: $(tail -n 5 "$WORK/$name.out")"
  WRK_PID=""
  grep '^RESULT ' "$WORK/$name.out" >"$WORK/$name.result" || fail "wrk printed no result: $(cat "$WORK/$name.out")"
  echo "  replica-2 sent SIG$signal ${KILL_AFTER} s into a ${DURATION} s run:"
  echo "    requests completed: $(field "$name" requests) ($(field "$name" rps) req/s), answered right: $(field "$name" ok)"
  echo "    requests failed: $(failed_of "$name") (non-200: $(field "$name" bad_status), wrong body: $(field "$name" bad_body)," \
    "connect/read/write errors: $(field "$name" connect_errors)/$(field "$name" read_errors)/$(field "$name" write_errors)," \
    "timeouts: $(field "$name" timeouts))"
  echo "    requests open on replica-2 just before the signal (HAProxy's count): ${in_flight:-?}"
  echo "    HAProxy retries: $(($(stat_field "$CL_STATS_URL" replicas wretr) - retries_before))," \
    "redispatches: $(($(stat_field "$CL_STATS_URL" replicas wredis) - redispatches_before));" \
    "replica-2 now: $(stat_field "$CL_STATS_URL" replica-2 status)"
}

echo
echo "== 3. One replica ended during a run against the cluster"
kill_run KILL
cluster_start
wait_for 10 sh -c "curl -fsS --max-time 2 '$CL_STATS_URL' | grep -q '^replicas,replica-2,.*,UP,'" ||
  fail "replica-2 did not come back after the restart"
kill_run TERM
scripts/cluster.sh stop --state-dir "$CLUSTER_DIR" >/dev/null
echo
echo "service_load: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
