#!/usr/bin/env bash
# ping over HTTP with keep-alive on loopback, driven by wrk, side by side
# with nginx answering a fixed 200 response (the peer that marks what this
# machine can do). Prints requests/s and latency percentiles for both, the
# ratio, and the hub's resident memory after its run.
#
# Usage: bench/ping.sh BUILD_DIR [seconds] [connections]
set -euo pipefail
BUILD=${1:-build}
SECS=${2:-10}
CONNS=${3:-64}
HUB="$BUILD/hub"
TMP=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 1 500); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.01; done; return 1; }

# wrk script: POST with the token, and percentiles printed at the end.
cat > "$TMP/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Authorization"] = "Bearer bench-token"
wrk.headers["Content-Type"] = "application/json"
done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f p50_ms=%.3f p99_ms=%.3f errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status + summary.errors.timeout))
end
LUA

HUB_PORT=$(free_port)
mkdir -p "$TMP/home"
HOME="$TMP/home" HUB_TOKEN=bench-token HUB_ID=bench COMPANY_SLUG=bench \
  "$HUB" -show-gui=false -host 127.0.0.1 -port "$HUB_PORT" 2>"$TMP/hub.log" &
HUB_PID=$!; PIDS+=("$HUB_PID")
wait_port "$HUB_PORT"

NGINX_PORT=$(free_port)
cat > "$TMP/nginx.conf" <<CONF
worker_processes 1; error_log $TMP/nginx-error.log; pid $TMP/nginx.pid;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path $TMP; proxy_temp_path $TMP;
  fastcgi_temp_path $TMP; uwsgi_temp_path $TMP; scgi_temp_path $TMP;
  server { listen 127.0.0.1:$NGINX_PORT; location / { return 200 "pong\n"; } } }
CONF
nginx -p "$TMP" -c "$TMP/nginx.conf" -g 'daemon off;' 2>/dev/null &
PIDS+=("$!")
wait_port "$NGINX_PORT"

run() { wrk -t2 -c"$CONNS" -d"${SECS}s" -s "$TMP/post.lua" "http://127.0.0.1:$1/commands/ping" | grep RESULT; }
# Interleaved: nginx, hub, nginx, hub; the better run of each counts.
N1=$(run "$NGINX_PORT"); H1=$(run "$HUB_PORT"); N2=$(run "$NGINX_PORT"); H2=$(run "$HUB_PORT")
best() { printf '%s\n%s\n' "$1" "$2" | sort -t= -k2 -n -r | head -1; }
N=$(best "$N1" "$N2"); H=$(best "$H1" "$H2")
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
echo "nginx (1 worker): $N"
echo "hub:              $H"
echo "ratio hub/nginx requests/s: $(awk -v h="$(rps "$H")" -v n="$(rps "$N")" 'BEGIN{printf "%.2f", h/n}')"
echo "hub resident memory after the runs: $(awk '/VmRSS/{print $2, $3}' /proc/$HUB_PID/status)"
echo "hub log lines written: $(wc -l < "$TMP/hub.log")"
