#!/usr/bin/env bash
# Table workloads over loopback, side by side with the in-process scan, in one run.
# usage: bench/server/table_bench.sh BUILD_DIR [FIXTURES_DIR] [SECONDS]
# Starts orvadb in a scratch directory with a copy of people_ntx (12000 records), runs
# orva-bench's scan (read-ahead 10 and 100; 1 and 16 connections), seek, lockupd (1, 16, 64
# connections) and append workloads, then orva-scanbench on the same file. One JSON line each.
set -eu
. "$(dirname "$0")/../server_env.sh"
build=${1:?build directory}
fixtures=${2:-$(dirname "$0")/../../tests/fixtures}
seconds=${3:-3}
work=$(mktemp -d /tmp/orva-tablebench-XXXXXX)
trap 'bench_stop_server; rm -rf "$work"' EXIT
mkdir -p "$work/data"
for f in people_ntx.dbf people_ntx.dbt id.ntx; do cp "$fixtures/tables/$f" "$work/data/"; done
cp "$work/data/people_ntx.dbf" "$work/data/scan.dbf"
cp "$work/data/people_ntx.dbt" "$work/data/scan.dbt"
bench_start_server "$build" "$work" "DATAPATH=$work/data" "DEFAULT_DRIVER=NTX"
bench="$build/bin/orva-bench -p $port --json -d $seconds"
for ra in 10 100; do
  for c in 1 16; do
    echo "scan read-ahead $ra, $c connections:"; $bench -c $c --table scan --workload scan --read-ahead $ra
  done
done
for c in 1 16; do
  echo "seek, $c connections:"; $bench -c $c --table people_ntx --workload seek --bag id.ntx --order ID --key-field 8
done
for c in 1 16 64; do
  echo "lock-update-commit-unlock, $c connections:"; $bench -c $c --table people_ntx --workload lockupd --field 3
done
echo "append, 16 connections:"; $bench -c 16 --table people_ntx --workload append --field 3
echo "in-process scan of the same table:"; "$build/bin/orva-scanbench" "$work/data/scan.dbf" DBFNTX 5
