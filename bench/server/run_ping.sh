#!/usr/bin/env bash
# Ping throughput and latency of the server beside the minimal baseline server, in one run.
# Usage: bench/server/run_ping.sh [seconds]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server_env.sh
secs=${1:-5}
work=$(mktemp -d)
trap 'bench_stop_server; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
bench_start_server build "$work"
build/bin/orva-echo-baseline 29802 &
sleep 0.5
for c in 1 16 256; do
  for target in "$port:orvadb" 29802:baseline; do
    printf '%-9s ' "${target#*:}"
    build/bin/orva-bench -p "${target%%:*}" -c "$c" -d "$secs" --json
  done
done
