#!/usr/bin/env bash
# Two builds of the hub side by side: bench/receipt_latency and bench/ping.sh
# run alternately on build A and build B, RUNS times each, so that both see
# the same moments of a shared machine. Prints each run's summary lines.
#
# Usage: bench/ab.sh BUILD_A BUILD_B [RUNS] [REQUESTS] [CLIENTS]   (3, 1000, 16)
set -euo pipefail
cd "$(dirname "$0")/.."
A=$1 B=$2 RUNS=${3:-3} N=${4:-1000} C=${5:-16}
for i in $(seq 1 "$RUNS"); do
  for build in "$A" "$B"; do
    echo "== run $i, $build: receipt_latency $N $C"
    "$build/bench/receipt_latency" "$N" "$C" | grep -E '^(sequential|concurrent|one printer)'
    echo "== run $i, $build: ping.sh"
    bench/ping.sh "$build" 6 64 | grep -Ei 'rps|ratio|resident' || true
  done
done
