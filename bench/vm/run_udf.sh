#!/usr/bin/env bash
# UDF calls per second over the protocol beside "ping" on the same server, in one run, with 1
# and 16 connections. Usage: bench/vm/run_udf.sh [seconds] [build dir]   (after scripts/build)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server_env.sh
secs=${1:-5}
build=${2:-build}
work=$(mktemp -d)
trap 'bench_stop_server; rm -rf "$work"' EXIT
cp tests/fixtures/hrb/orvaudf.hrb "$work/"
bench_start_server "$build" "$work"
# UDF_SUM(nUser, 1, 2) and UDF_STR(nUser, "  abcb def  ") with their serialized argument arrays.
sum=$'udf_fun;01;UDF_SUM;6;\x0e\x02\x04\x01\x04\x02'
str=$'udf_fun;01;UDF_STR;16;\x0e\x01\x0b\x0c  abcb def  '
for c in 1 16; do
  printf 'ping     c=%-3s ' "$c"; "$build/bin/orva-bench" -p "$port" -c "$c" -d "$secs" --json
  printf 'udf_sum  c=%-3s ' "$c"; "$build/bin/orva-bench" -p "$port" -c "$c" -d "$secs" -t "$sum" --counted --json
  printf 'udf_str  c=%-3s ' "$c"; "$build/bin/orva-bench" -p "$port" -c "$c" -d "$secs" -t "$str" --counted --json
done
