#!/bin/sh
# Filtered skip-scans and "ord" key count / position over loopback, in one run.
# usage: bench/server/filter_bench.sh BUILD_DIR [RECORDS]
# Writes a 200000-record CDX table (the driver benchmarks' records) in a scratch directory,
# starts orvadb on it and runs orva-filterbench (one JSON line per figure).
set -eu
build=${1:?build directory}
records=${2:-200000}
work=$(mktemp -d /tmp/orva-filterbench-XXXXXX)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/data"
"$build/bin/orva-filterbench" make "$work/data" "$records"
port=$((20000 + $$ % 20000))
printf '[MAIN]\nPORT=%s\nDATAPATH=%s\n' "$port" "$work/data" > "$work/orvadb.ini"
cp "$build/bin/orvadb" "$work/"
(cd "$work" && exec ./orvadb test) &
server=$!
sleep 1
"$build/bin/orva-filterbench" run "$port"
