#!/usr/bin/env bash
# hub.exe under Wine ends on an interrupt: Wine turns SIGINT into the
# console's Ctrl+C event, which the hub's console handler takes as the
# interrupt signal: "Shutting down..." and exit status 0. (A Windows test
# program cannot send that event under Wine; see e2e_test.)
#
#   wine_signal_test.sh HUB_EXE
set -u
hub=${1:?usage: wine_signal_test.sh HUB_EXE}
dir=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  port=$((20000 + RANDOM % 40000))
  ss -Htln "sport = :$port" | grep -q . || break
done
HUB_TOKEN=t HUB_ID=h COMPANY_SLUG=c wine "$hub" -show-gui=false -host 127.0.0.1 -port "$port" \
  </dev/null >/dev/null 2>"$dir/stderr" &
pid=$!
for ((i = 0; i < 300; i++)); do
  grep -q "Starting server" "$dir/stderr" 2>/dev/null && (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "hub.exe exited early:"; cat "$dir/stderr"; exit 1; }
  sleep 0.1
done
kill -INT "$pid"
for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "hub.exe still running after SIGINT"; exit 1; fi
wait "$pid"
status=$?
cat "$dir/stderr"
[[ $status -eq 0 ]] || { echo "exit status $status, want 0"; exit 1; }
grep -q "INFO Shutting down...$" "$dir/stderr" || { echo "no \"Shutting down...\" line"; exit 1; }
echo "ok: exit 0 after SIGINT"
