#!/usr/bin/env bash
# Runs the resolution service as a small cluster on this machine: one Redis, N
# solvane-server replicas sharing it (three by default) and HAProxy in front, which
# terminates TLS and routes to the replicas that pass their health check. Everything
# listens on 127.0.0.1 only.
#
#   scripts/cluster.sh [start] [OPTIONS] [-- SERVER_OPTION...]
#   scripts/cluster.sh stop   [--state-dir DIR]
#   scripts/cluster.sh status [--state-dir DIR]
#
# Run with --help for the options. The state folder (build/cluster by default) holds:
#   settings            the settings of the running cluster
#   tls/                the self-signed certificate made on first start (when no
#                       certificate is given) and the PEM bundle that HAProxy reads
#   redis/              Redis's configuration and working folder (no snapshots: Redis
#                       holds only the cache, rate-limit counters and locks)
#   haproxy.cfg         the generated HAProxy configuration
#   run/*.pid           "PID START_TIME" of each process started here
#   logs/*.log          each process's output (the replicas' access log included)
# Start is idempotent: components already running are left alone, missing ones are
# started. Stop ends HAProxy (soft stop), then the replicas (SIGTERM: they drain for up
# to 10 s), then Redis, and waits for each.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PROG="cluster.sh"

usage() {
  cat <<'EOF'
usage: scripts/cluster.sh [start] [OPTIONS] [-- SERVER_OPTION...]
       scripts/cluster.sh stop   [--state-dir DIR]
       scripts/cluster.sh status [--state-dir DIR]

Starts Redis, solvane-server replicas and HAProxy (TLS, health checks) on 127.0.0.1.

Options (environment variable in brackets):
  --server PATH        the solvane-server to run [SOLVANE_CLUSTER_SERVER]; default
                       build/default/src/server/solvane-server, built when missing
  --state-dir DIR      state folder [SOLVANE_CLUSTER_DIR]; default build/cluster
  --port PORT          HAProxy's HTTPS port [SOLVANE_CLUSTER_PORT]; default 8443
  --replicas N         number of replicas, 1 to 9 [SOLVANE_CLUSTER_REPLICAS]; default 3
  --replica-port PORT  first replica's port, the others follow
                       [SOLVANE_CLUSTER_REPLICA_PORT]; default 8081
  --redis-port PORT    Redis's port [SOLVANE_CLUSTER_REDIS_PORT]; default 6390
  --stats-port PORT    HAProxy's statistics page, plain HTTP
                       [SOLVANE_CLUSTER_STATS_PORT]; default 8404
  --tls-cert FILE      certificate (PEM, chain included) [SOLVANE_CLUSTER_TLS_CERT]
  --tls-key FILE       its private key (PEM) [SOLVANE_CLUSTER_TLS_KEY]
                       Without both, a self-signed certificate for localhost and
                       127.0.0.1 is made on first start in STATE_DIR/tls/.
  -h, --help           this text

Everything after "--" is passed to every replica, e.g. -- --rate-limit 600.
The replicas also read SOLVANE_SERVER_* variables from the environment.
EOF
}

die() {
  echo "$PROG: $*" >&2
  exit 1
}
say() { echo "$PROG: $*"; }

# ---- options -------------------------------------------------------------------

COMMAND=start
case "${1:-}" in
  start | stop | status)
    COMMAND="$1"
    shift
    ;;
esac

SERVER="${SOLVANE_CLUSTER_SERVER:-}"
STATE_DIR="${SOLVANE_CLUSTER_DIR:-$ROOT/build/cluster}"
PORT="${SOLVANE_CLUSTER_PORT:-8443}"
REPLICAS="${SOLVANE_CLUSTER_REPLICAS:-3}"
REPLICA_PORT="${SOLVANE_CLUSTER_REPLICA_PORT:-8081}"
REDIS_PORT="${SOLVANE_CLUSTER_REDIS_PORT:-6390}"
STATS_PORT="${SOLVANE_CLUSTER_STATS_PORT:-8404}"
TLS_CERT="${SOLVANE_CLUSTER_TLS_CERT:-}"
TLS_KEY="${SOLVANE_CLUSTER_TLS_KEY:-}"
SERVER_ARGS=()

need_value() { [ "$#" -ge 2 ] || die "$1 needs a value (see --help)"; }
while [ "$#" -gt 0 ]; do
  case "$1" in
    --server) need_value "$@"; SERVER="$2"; shift 2 ;;
    --state-dir) need_value "$@"; STATE_DIR="$2"; shift 2 ;;
    --port) need_value "$@"; PORT="$2"; shift 2 ;;
    --replicas) need_value "$@"; REPLICAS="$2"; shift 2 ;;
    --replica-port) need_value "$@"; REPLICA_PORT="$2"; shift 2 ;;
    --redis-port) need_value "$@"; REDIS_PORT="$2"; shift 2 ;;
    --stats-port) need_value "$@"; STATS_PORT="$2"; shift 2 ;;
    --tls-cert) need_value "$@"; TLS_CERT="$2"; shift 2 ;;
    --tls-key) need_value "$@"; TLS_KEY="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    --) shift; SERVER_ARGS=("$@"); break ;;
    *) echo "$PROG: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

is_port() { [[ "$1" =~ ^[0-9]{1,5}$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ]; }
for pair in "port:$PORT" "replica-port:$REPLICA_PORT" "redis-port:$REDIS_PORT" "stats-port:$STATS_PORT"; do
  is_port "${pair#*:}" || die "--${pair%%:*} must be a port number from 1 to 65535, not '${pair#*:}'"
done
[[ "$REPLICAS" =~ ^[1-9]$ ]] || die "--replicas must be a number from 1 to 9, not '$REPLICAS'"
[ "$((REPLICA_PORT + REPLICAS - 1))" -le 65535 ] || die "--replica-port $REPLICA_PORT leaves no room for $REPLICAS replicas"
if [ -n "$TLS_CERT" ] || [ -n "$TLS_KEY" ]; then
  if [ -z "$TLS_CERT" ] || [ -z "$TLS_KEY" ]; then die "--tls-cert and --tls-key go together"; fi
  [ -r "$TLS_CERT" ] || die "cannot read the certificate $TLS_CERT"
  [ -r "$TLS_KEY" ] || die "cannot read the private key $TLS_KEY"
  TLS_CERT="$(realpath "$TLS_CERT")"
  TLS_KEY="$(realpath "$TLS_KEY")"
fi
mkdir -p "$STATE_DIR" || die "cannot create the state folder $STATE_DIR"
STATE_DIR="$(realpath "$STATE_DIR")"
RUN="$STATE_DIR/run"
LOGS="$STATE_DIR/logs"

# ---- processes -----------------------------------------------------------------
# A pid file holds "PID START_TIME"; the start time (field 22 of /proc/PID/stat) tells
# our process from a later one that reuses its number.

start_time() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  # The command name (field 2) may hold blanks; the fields after its ')' are fixed.
  stat="${stat##*) }"
  # shellcheck disable=SC2086
  set -- $stat
  # A killed process that its parent has not reaped yet (state Z) no longer runs.
  [ "$1" != Z ] || return 1
  echo "${20}"
}

# Prints the pid of the process named by pid file $1 when it still runs.
running_pid() {
  local file="$RUN/$1.pid" pid started now
  [ -f "$file" ] || return 1
  read -r pid started <"$file" || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  now="$(start_time "$pid")" || return 1
  [ "$now" = "$started" ] || return 1
  echo "$pid"
}

record_pid() {
  local started
  started="$(start_time "$2")" || return 1
  echo "$2 $started" >"$RUN/$1.pid"
}

port_in_use() {
  # A connection that succeeds means something listens there.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to $2 seconds for "$3..." to succeed while process $1 lives.
wait_until() {
  local pid="$1" limit="$2" i
  shift 2
  for ((i = 0; i < limit * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 2
    sleep 0.1
  done
  return 1
}

# Sends signal $1 to the processes of the pid files named after $2 ("$3..."), waits
# up to $2 seconds for them to end, then kills those left.
stop_processes() {
  local signal="$1" limit="$2" name pid i
  shift 2
  local names=() pids=()
  for name in "$@"; do
    if pid="$(running_pid "$name")"; then
      names+=("$name")
      pids+=("$pid")
      kill "-$signal" "$pid" 2>/dev/null || true
    else
      rm -f "$RUN/$name.pid"
    fi
  done
  for i in "${!pids[@]}"; do
    local waited=0
    while kill -0 "${pids[$i]}" 2>/dev/null && [ "$waited" -lt "$((limit * 10))" ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "${pids[$i]}" 2>/dev/null; then
      echo "$PROG: ${names[$i]} (pid ${pids[$i]}) still running after ${limit} s; killing it" >&2
      kill -KILL "${pids[$i]}" 2>/dev/null || true
      waited=0
      while kill -0 "${pids[$i]}" 2>/dev/null && [ "$waited" -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
      done
    fi
    rm -f "$RUN/${names[$i]}.pid"
    say "stopped ${names[$i]}"
  done
  [ "${#names[@]}" -gt 0 ]
}

# Stops the components given, in the order that drains requests: HAProxy first (soft
# stop: it finishes open connections, bounded by hard-stop-after), so that no new
# request reaches a replica that is stopping; then the replicas together (SIGTERM:
# each drains for up to 10 s); Redis last.
stop_components() {
  local c replicas=() any=0
  for c in "$@"; do [[ "$c" == replica-* ]] && replicas+=("$c"); done
  if [[ " $* " == *" haproxy "* ]]; then stop_processes USR1 12 haproxy && any=1; fi
  if [ "${#replicas[@]}" -gt 0 ]; then stop_processes TERM 15 "${replicas[@]}" && any=1; fi
  if [[ " $* " == *" redis "* ]]; then stop_processes TERM 10 redis && any=1; fi
  [ "$any" = 1 ]
}

components() {
  echo haproxy
  local i
  for ((i = 1; i <= 9; i++)); do echo "replica-$i"; done
  echo redis
}

# ---- stop and status -----------------------------------------------------------

if [ "$COMMAND" = stop ]; then
  [ -d "$RUN" ] || { say "nothing running in $STATE_DIR"; exit 0; }
  # shellcheck disable=SC2046
  stop_components $(components) || say "nothing was running in $STATE_DIR"
  exit 0
fi

if [ "$COMMAND" = status ]; then
  [ -f "$STATE_DIR/settings" ] || { say "no cluster in $STATE_DIR"; exit 3; }
  S_REPLICAS=3 S_STATS_PORT=8404
  # shellcheck source=/dev/null
  . "$STATE_DIR/settings"
  down=0
  for c in redis $(for ((i = 1; i <= S_REPLICAS; i++)); do echo "replica-$i"; done) haproxy; do
    if pid="$(running_pid "$c")"; then
      echo "$c: running (pid $pid)"
    else
      echo "$c: not running"
      down=1
    fi
  done
  if running_pid haproxy >/dev/null; then
    echo "HAProxy's view of the replicas (http://127.0.0.1:$S_STATS_PORT/stats):"
    curl -fsS --max-time 3 "http://127.0.0.1:$S_STATS_PORT/stats;csv" 2>/dev/null |
      awk -F, '$1 == "replicas" && $2 != "BACKEND" { print "  " $2 ": " $18 }' || true
  fi
  exit "$down"
fi

# ---- start ---------------------------------------------------------------------

for program in redis-server redis-cli haproxy openssl curl setsid; do
  command -v "$program" >/dev/null || die "$program not found; run scripts/install-deps.sh"
done

if [ -z "$SERVER" ]; then
  SERVER="$ROOT/build/default/src/server/solvane-server"
  if [ ! -x "$SERVER" ]; then
    say "building solvane-server (preset default)"
    if [ ! -f "$ROOT/build/default/build.ninja" ]; then
      (cd "$ROOT" && cmake --preset default >/dev/null) || die "configuring the default preset failed"
    fi
    cmake --build "$ROOT/build/default" --target solvane-server -j2 ||
      die "building solvane-server failed"
  fi
fi
[ -x "$SERVER" ] || die "$SERVER is not an executable; build it or give --server PATH"
SERVER="$(realpath "$SERVER")"

mkdir -p "$RUN" "$LOGS" "$STATE_DIR/redis"
chmod 700 "$STATE_DIR"

# The settings of a running cluster stay as they are: a start with other settings
# asks for a stop first rather than mixing two configurations.
SETTINGS="$(
  printf 'S_SERVER=%q\nS_PORT=%q\nS_REPLICAS=%q\nS_REPLICA_PORT=%q\nS_REDIS_PORT=%q\nS_STATS_PORT=%q\nS_TLS_CERT=%q\nS_TLS_KEY=%q\n' \
    "$SERVER" "$PORT" "$REPLICAS" "$REPLICA_PORT" "$REDIS_PORT" "$STATS_PORT" "$TLS_CERT" "$TLS_KEY"
  printf 'S_SERVER_ARGS=(%s)\n' "$(printf '%q ' "${SERVER_ARGS[@]+"${SERVER_ARGS[@]}"}")"
)"
any_running=0
for c in $(components); do running_pid "$c" >/dev/null && any_running=1; done
if [ "$any_running" = 1 ] && [ -f "$STATE_DIR/settings" ] && [ "$(cat "$STATE_DIR/settings")" != "$SETTINGS" ]; then
  die "a cluster with other settings is running from $STATE_DIR; run 'scripts/cluster.sh stop' first"
fi
echo "$SETTINGS" >"$STATE_DIR/settings"

# Ports that something other than this cluster holds make the start fail up front.
check_port() {
  local name="$1" port="$2"
  if ! running_pid "$name" >/dev/null && port_in_use "$port"; then
    die "port $port (for $name) is already in use on 127.0.0.1; pick another (see --help)"
  fi
}
check_port redis "$REDIS_PORT"
for ((i = 1; i <= REPLICAS; i++)); do check_port "replica-$i" "$((REPLICA_PORT + i - 1))"; done
check_port haproxy "$PORT"
check_port haproxy "$STATS_PORT"

# TLS: the given certificate, or a self-signed one made once for local use.
TLS_DIR="$STATE_DIR/tls"
mkdir -p "$TLS_DIR"
chmod 700 "$TLS_DIR"
if [ -z "$TLS_CERT" ]; then
  TLS_CERT="$TLS_DIR/self-signed.crt"
  TLS_KEY="$TLS_DIR/self-signed.key"
  if [ ! -s "$TLS_CERT" ] || [ ! -s "$TLS_KEY" ]; then
    say "making a self-signed certificate for localhost in $TLS_DIR"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 825 \
      -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
      -keyout "$TLS_KEY" -out "$TLS_CERT" 2>"$TLS_DIR/openssl.log") ||
      die "openssl could not make a certificate (see $TLS_DIR/openssl.log)"
  fi
fi
# HAProxy reads the certificate and its key from one file.
(umask 077 && cat "$TLS_CERT" "$TLS_KEY" >"$TLS_DIR/haproxy.pem") || die "cannot write $TLS_DIR/haproxy.pem"
openssl x509 -noout -in "$TLS_CERT" 2>/dev/null || die "$TLS_CERT is not a PEM certificate"

# Starts "$2..." detached (own session, no terminal), output appended to its log.
launch() {
  local name="$1"
  shift
  echo "---- $(date -u +%Y-%m-%dT%H:%M:%SZ) start: $*" >>"$LOGS/$name.log"
  setsid "$@" </dev/null >>"$LOGS/$name.log" 2>&1 &
  local pid=$!
  sleep 0.05
  record_pid "$name" "$pid" || die "$name exited at once; see $LOGS/$name.log"
  echo "$pid"
}

started=()
# A start that fails stops what it started, so that it leaves things as it found them.
start_done=0
rollback() {
  if [ "$start_done" = 0 ] && [ "${#started[@]}" -gt 0 ]; then
    echo "$PROG: start failed; stopping what it started (${started[*]})" >&2
    stop_components "${started[@]}" >/dev/null || true
  fi
}
trap rollback EXIT

# Redis: loopback only, no snapshots or append-only file (what it holds is a cache
# and short-lived counters), a memory ceiling with LRU eviction.
if ! running_pid redis >/dev/null; then
  cat >"$STATE_DIR/redis/redis.conf" <<EOF
bind 127.0.0.1
port $REDIS_PORT
protected-mode yes
daemonize no
dir $STATE_DIR/redis
save ""
appendonly no
maxmemory 256mb
maxmemory-policy allkeys-lru
EOF
  pid="$(launch redis redis-server "$STATE_DIR/redis/redis.conf")"
  started+=(redis)
  if ! wait_until "$pid" 10 sh -c "redis-cli -h 127.0.0.1 -p $REDIS_PORT ping | grep -q PONG"; then
    die "Redis did not start on 127.0.0.1:$REDIS_PORT; see $LOGS/redis.log"
  fi
fi

# The replicas: plain HTTP on loopback behind HAProxy, which is their trusted proxy.
for ((i = 1; i <= REPLICAS; i++)); do
  name="replica-$i"
  running_pid "$name" >/dev/null && continue
  port=$((REPLICA_PORT + i - 1))
  pid="$(launch "$name" "$SERVER" --listen "127.0.0.1:$port" --redis "redis://127.0.0.1:$REDIS_PORT/0" \
    --trust-proxy 127.0.0.1 "${SERVER_ARGS[@]+"${SERVER_ARGS[@]}"}")"
  started+=("$name")
  if ! wait_until "$pid" 15 curl -fsS --max-time 2 "http://127.0.0.1:$port/readyz"; then
    tail -n 5 "$LOGS/$name.log" >&2 || true
    die "$name did not become ready on 127.0.0.1:$port; see $LOGS/$name.log"
  fi
done

# HAProxy: TLS in front, health checks on /readyz, a failed connection or an empty
# answer retried on another replica (a lookup is safe to repeat).
{
  cat <<EOF
# Generated by scripts/cluster.sh; rewritten on every start.
global
    log stdout format raw local0 info
    maxconn 4096
    hard-stop-after 10s
    ssl-default-bind-options ssl-min-ver TLSv1.2

defaults
    mode http
    log global
    option httplog
    option dontlognull
    timeout connect 2s
    timeout client 15s
    timeout server 15s
    timeout http-request 5s
    timeout http-keep-alive 5s
    timeout queue 5s
    retries 2
    option redispatch 1
    retry-on conn-failure empty-response response-timeout

frontend solvane
    bind 127.0.0.1:$PORT ssl crt $TLS_DIR/haproxy.pem alpn h2,http/1.1
    # Only the address HAProxy saw counts: a client's own X-Forwarded-For is dropped.
    http-request del-header X-Forwarded-For
    option forwardfor
    http-request set-header X-Forwarded-Proto https
    default_backend replicas

backend replicas
    balance roundrobin
    option httpchk GET /readyz
    http-check expect status 200
    default-server check inter 1s fall 2 rise 2
EOF
  for ((i = 1; i <= REPLICAS; i++)); do
    echo "    server replica-$i 127.0.0.1:$((REPLICA_PORT + i - 1))"
  done
  cat <<EOF

frontend stats
    bind 127.0.0.1:$STATS_PORT
    stats enable
    stats uri /stats
    stats refresh 5s
EOF
} >"$STATE_DIR/haproxy.cfg"
haproxy -c -q -f "$STATE_DIR/haproxy.cfg" >"$LOGS/haproxy-check.log" 2>&1 ||
  die "HAProxy rejects $STATE_DIR/haproxy.cfg: $(cat "$LOGS/haproxy-check.log")"

# A running HAProxy keeps its configuration, which the settings check above keeps
# unchanged; its health checks find replicas started again.
if ! running_pid haproxy >/dev/null; then
  pid="$(launch haproxy haproxy -db -f "$STATE_DIR/haproxy.cfg")"
  started+=(haproxy)
  if ! wait_until "$pid" 10 curl -fsS --max-time 2 "http://127.0.0.1:$STATS_PORT/stats"; then
    die "HAProxy did not start; see $LOGS/haproxy.log"
  fi
fi

# Ready when HAProxy sees every replica up.
all_up() {
  local csv
  csv="$(curl -fsS --max-time 2 "http://127.0.0.1:$STATS_PORT/stats;csv")" || return 1
  [ "$(echo "$csv" | awk -F, '$1 == "replicas" && $2 != "BACKEND" && $18 == "UP"' | wc -l)" -eq "$REPLICAS" ]
}
if ! wait_until "$(running_pid haproxy)" 10 all_up; then
  die "HAProxy does not see every replica up; see scripts/cluster.sh status and $LOGS/"
fi

start_done=1
if [ "${#started[@]}" -eq 0 ]; then
  say "already running"
else
  say "started ${started[*]}"
fi
say "service: https://127.0.0.1:$PORT/api/v1/resolve (certificate $TLS_CERT)"
say "HAProxy statistics: http://127.0.0.1:$STATS_PORT/stats; logs in $LOGS/; stop with: scripts/cluster.sh stop$([ "$STATE_DIR" = "$ROOT/build/cluster" ] || printf ' --state-dir %q' "$STATE_DIR")"
