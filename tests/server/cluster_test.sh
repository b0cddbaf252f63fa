#!/usr/bin/env bash
# scripts/cluster.sh end to end, on free loopback ports in a state folder of its own:
# start (Redis, three replicas, HAProxy with TLS); lookups through HAProxy reach
# answers, from every replica, with Redis up; a second start changes nothing; a
# replica that died is started again; stop leaves no process and frees every port.
#
#   bash tests/server/cluster_test.sh SOLVANE_SERVER
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SERVER="${1:?usage: cluster_test.sh SOLVANE_SERVER}"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/solvane-cluster-test.XXXXXX")"
STATE="$WORK/state"
cleanup() {
  "$ROOT/scripts/cluster.sh" stop --state-dir "$STATE" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
fatal() {
  echo "FAILED: $*" >&2
  exit 1
}

source "$ROOT/scripts/lib/ports.sh"

# Free ports: HAProxy, its statistics, Redis, and three consecutive ones for the
# replicas.
for name in PORT STATS REDIS; do pick_free_port "$name" || fatal "no free port"; done
pick_free_port REPLICA 3 || fatal "no free port"
ARGS=(--server "$SERVER" --state-dir "$STATE" --port "$PORT" --stats-port "$STATS" --redis-port "$REDIS"
  --replica-port "$REPLICA")

"$ROOT/scripts/cluster.sh" start "${ARGS[@]}" >"$WORK/start.out" 2>&1 || fatal "start: $(cat "$WORK/start.out")"
CERT="$STATE/tls/self-signed.crt"
pids() { for f in "$STATE"/run/*.pid; do cut -d' ' -f1 "$f"; done; }
mapfile -t STARTED < <(pids)
check "start runs five processes" test "${#STARTED[@]}" -eq 5

post() {
  curl -sS --max-time 10 --cacert "$CERT" -H 'Content-Type: application/json' --data-binary "$1" \
    -w '\n%{http_code}' "https://localhost:$PORT/api/v1/resolve"
}
# A channel ID needs no page request; a text that is no input is answered by the
# server's own error. Six lookups: two for each replica in turn.
ID="UCaaaaaaaaaaaaaaaaaaaaaa"
for ((i = 0; i < 6; i++)); do
  answer="$(post "{\"url\":\"$ID\"}")" || answer="curl failed"
  check "lookup $i through HAProxy over TLS answers the ID" test "$answer" = "{\"channel_id\":\"$ID\"}
200"
done
answer="$(post '{"url":"not an input"}')" || answer="curl failed"
check "a bad input is the server's BAD_INPUT answer" test "$(tail -n 1 <<<"$answer")" = 400
check "  with its JSON body" grep -q '"error":"BAD_INPUT"' <<<"$answer"
ready="$(curl -sS --max-time 5 --cacert "$CERT" "https://localhost:$PORT/readyz")" || ready=""
check "readiness through HAProxy reports Redis up" grep -q '"redis":"up"' <<<"$ready"
for ((i = 1; i <= 3; i++)); do
  check "replica-$i answered lookups (its access log)" grep -q 'api/v1/resolve' "$STATE/logs/replica-$i.log"
done

"$ROOT/scripts/cluster.sh" start "${ARGS[@]}" >"$WORK/again.out" 2>&1 || fatal "second start: $(cat "$WORK/again.out")"
check "a second start finds everything running" grep -q 'already running' "$WORK/again.out"
mapfile -t AGAIN < <(pids)
check "  and starts nothing" test "${AGAIN[*]}" = "${STARTED[*]}"

other_settings_refused() { ! "$ROOT/scripts/cluster.sh" start "${ARGS[@]}" --port 1 >/dev/null 2>&1; }
check "a start with other settings is refused" other_settings_refused

kill -KILL "$(cut -d' ' -f1 "$STATE/run/replica-3.pid")"
sleep 0.2
"$ROOT/scripts/cluster.sh" start "${ARGS[@]}" >"$WORK/repair.out" 2>&1 || fatal "repair: $(cat "$WORK/repair.out")"
check "a start after a replica died starts that replica only" grep -q 'started replica-3$' "$WORK/repair.out"
mapfile -t ALL < <(pids)

"$ROOT/scripts/cluster.sh" stop --state-dir "$STATE" >"$WORK/stop.out" 2>&1 || fatal "stop: $(cat "$WORK/stop.out")"
left=()
for pid in "${ALL[@]}"; do
  if kill -0 "$pid" 2>/dev/null; then left+=("$pid"); fi
done
check "stop leaves no process (${left[*]:-none left})" test "${#left[@]}" -eq 0
no_pid_files() { ! compgen -G "$STATE/run/*.pid" >/dev/null; }
check "stop removes the pid files" no_pid_files
busy=()
for port in "$PORT" "$STATS" "$REDIS" "$REPLICA" "$((REPLICA + 1))" "$((REPLICA + 2))"; do
  if listening "$port"; then busy+=("$port"); fi
done
check "stop frees every port (${busy[*]:-all free})" test "${#busy[@]}" -eq 0

[ "$failures" -eq 0 ] || {
  echo "$failures check(s) failed; cluster logs:" >&2
  tail -n 20 "$STATE"/logs/*.log >&2 || true
  exit 1
}
echo "all checks passed"
