#!/usr/bin/env bash
# "sum", "group", "trans", "sort" and "ta" over a 200,000-record table, side by side with the
# in-process scan of the same fields and orva-dbu reading the whole table, in one run.
# usage: bench/server/query_bench.sh BUILD_DIR [RECORDS]
set -eu
. "$(dirname "$0")/../server_env.sh"
build=${1:?build directory}
records=${2:-200000}
work=$(mktemp -d /tmp/orva-querybench-XXXXXX)
trap 'bench_stop_server; rm -rf "$work"' EXIT
mkdir -p "$work/data"
"$build/bin/orva-querybench" make "$work/data/big.dbf" "$records"
cp "$work/data/big.dbf" "$work/scan.dbf"
cp "$work/data/big.dbt" "$work/scan.dbt"
bench_start_server "$build" "$work" "DATAPATH=$work/data" "DEFAULT_DRIVER=NTX"
"$build/bin/orva-querybench" serve "$port" big
"$build/bin/orva-querybench" scan "$work/scan.dbf"
start=$(date +%s%N)
"$build/bin/orva-dbu" --ntx dump "$work/scan.dbf" > /dev/null
end=$(date +%s%N)
awk -v r="$records" -v ns="$((end - start))" \
  'BEGIN { printf "{\"workload\":\"orva-dbu dump whole table\",\"ops\":%d,\"seconds\":%.3f}\n", r, ns / 1e9 }'
