#!/bin/sh
# "sum", "group", "trans", "sort" and "ta" over a 200,000-record table, side by side with the
# in-process scan of the same fields and orva-dbu reading the whole table, in one run.
# usage: bench/server/query_bench.sh BUILD_DIR [RECORDS]
set -eu
build=${1:?build directory}
records=${2:-200000}
work=$(mktemp -d /tmp/orva-querybench-XXXXXX)
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/data"
"$build/bin/orva-querybench" make "$work/data/big.dbf" "$records"
cp "$work/data/big.dbf" "$work/scan.dbf"
cp "$work/data/big.dbt" "$work/scan.dbt"
port=$((20000 + $$ % 20000))
printf '[MAIN]\nPORT=%s\nDATAPATH=%s\nDEFAULT_DRIVER=NTX\n' "$port" "$work/data" > "$work/orvadb.ini"
cp "$build/bin/orvadb" "$work/"
(cd "$work" && exec ./orvadb test) &
server=$!
sleep 1
"$build/bin/orva-querybench" serve "$port" big
"$build/bin/orva-querybench" scan "$work/scan.dbf"
start=$(date +%s%N)
"$build/bin/orva-dbu" --ntx dump "$work/scan.dbf" > /dev/null
end=$(date +%s%N)
awk -v r="$records" -v ns="$((end - start))" \
  'BEGIN { printf "{\"workload\":\"orva-dbu dump whole table\",\"ops\":%d,\"seconds\":%.3f}\n", r, ns / 1e9 }'
