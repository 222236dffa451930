#!/bin/sh
# Table workloads over loopback, side by side with the in-process scan, in one run.
# usage: bench/server/table_bench.sh BUILD_DIR [FIXTURES_DIR] [SECONDS]
# Starts orvadb in a scratch directory with a copy of people_ntx (12000 records), runs
# orva-bench's scan (read-ahead 10 and 100; 1 and 16 connections), seek, lockupd (1, 16, 64
# connections) and append workloads, then orva-scanbench on the same file. One JSON line each.
set -eu
build=${1:?build directory}
fixtures=${2:-$(dirname "$0")/../../tests/fixtures}
seconds=${3:-3}
work=$(mktemp -d /tmp/orva-tablebench-XXXXXX)
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/data"
for f in people_ntx.dbf people_ntx.dbt id.ntx; do cp "$fixtures/tables/$f" "$work/data/"; done
cp "$work/data/people_ntx.dbf" "$work/data/scan.dbf"
cp "$work/data/people_ntx.dbt" "$work/data/scan.dbt"
port=$((20000 + $$ % 20000))
printf '[MAIN]\nPORT=%s\nDATAPATH=%s\nDEFAULT_DRIVER=NTX\n' "$port" "$work/data" > "$work/orvadb.ini"
cp "$build/bin/orvadb" "$work/"
(cd "$work" && exec ./orvadb test) &
server=$!
sleep 1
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
