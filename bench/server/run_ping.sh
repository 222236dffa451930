#!/usr/bin/env bash
# Ping throughput and latency of the server beside the minimal baseline server, in one run.
# Usage: bench/server/run_ping.sh [seconds]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp build/bin/orvadb "$work/"
printf 'PORT=29801\n' > "$work/orvadb.ini"
(cd "$work" && ./orvadb test) &
build/bin/orva-echo-baseline 29802 &
sleep 0.5
for c in 1 16 256; do
  for target in 29801:orvadb 29802:baseline; do
    printf '%-9s ' "${target#*:}"
    build/bin/orva-bench -p "${target%%:*}" -c "$c" -d "$secs" --json
  done
done
