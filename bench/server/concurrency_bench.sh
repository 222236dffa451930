#!/usr/bin/env bash
# Many connections on one table, side by side with ping, in one run.
# usage: bench/server/concurrency_bench.sh BUILD_DIR [FIXTURES_DIR] [SECONDS]
# Starts orvadb in a scratch directory with a copy of people_ntx (12000 records) and prints one
# JSON line each for: ping with 16 connections; seeks with 1 and 16 connections; lock-update-
# commit-unlock of random records with 16 and 64 connections; one hot counter record
# incremented under its lock by 1 and by 64 connections ("lost" must be 0); 1000 connections
# each seeking 10 times a second. Record locks wait in line (LOCK_WAIT) as the counter needs.
# Then the ratios the targets are stated in.
set -eu
. "$(dirname "$0")/../server_env.sh"
build=${1:?build directory}
fixtures=${2:-$(dirname "$0")/../../tests/fixtures}
seconds=${3:-3}
work=$(mktemp -d /tmp/orva-concbench-XXXXXX)
trap 'bench_stop_server; rm -rf "$work"' EXIT
mkdir -p "$work/data"
for f in people_ntx.dbf people_ntx.dbt id.ntx; do cp "$fixtures/tables/$f" "$work/data/"; done
# 1000 connections need a descriptor each, on both sides.
ulimit -n 4096 2>/dev/null || ulimit -n "$(ulimit -Hn)"
bench_start_server "$build" "$work" "DATAPATH=$work/data" "DEFAULT_DRIVER=NTX" "USERS_MAX=1100" "LOCK_WAIT=3000"
bench="$build/bin/orva-bench -p $port --json -d $seconds"
seek="--table people_ntx --workload seek --bag id.ntx --order ID --key-field 8"
out="$work/lines"
line() {  # name, orva-bench arguments
  name=$1
  shift
  printf '%s: ' "$name"
  $bench "$@" | tee -a "$out.$name"
}
line ping16 -c 16
line seek1 -c 1 $seek
line seek16 -c 16 $seek
line lockupd16 -c 16 --table people_ntx --workload lockupd --field 3
line lockupd64 -c 64 --table people_ntx --workload lockupd --field 3
line counter1 -c 1 --table people_ntx --workload counter --field 4 --record 1
line counter64 -c 64 --table people_ntx --workload counter --field 4 --record 1
line seek1000 -c 1000 --rate 10 $seek
python3 - "$out" <<'PY'
import json, sys
base = sys.argv[1]
r = {n: json.loads(open(base + "." + n).read()) for n in
     ("ping16", "seek1", "seek16", "lockupd16", "lockupd64", "counter1", "counter64", "seek1000")}
print("seeks at 16 / ping at 16: %.2f (target >= 0.40)" % (r["seek16"]["rps"] / r["ping16"]["rps"]))
for n in ("lockupd16", "lockupd64"):
    print("%s: %.0f/s (target >= 100000/s)" % (n, r[n]["rps"]))
print("hot counter at 64 / at 1: %.2f (target >= 1), lost %d and %d" %
      (r["counter64"]["rps"] / r["counter1"]["rps"], r["counter1"]["lost"], r["counter64"]["lost"]))
s = r["seek1000"]
print("1000 connections: %d not greeted, seek p99 %.3f ms (target < 5 ms)" % (s["failed_connections"], s["p99_ms"]))
PY
