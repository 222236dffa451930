#!/usr/bin/env bash
# Filtered skip-scans and "ord" key count / position over loopback, in one run.
# usage: bench/server/filter_bench.sh BUILD_DIR [RECORDS]
# Writes a 200000-record CDX table (the driver benchmarks' records) in a scratch directory,
# starts orvadb on it and runs orva-filterbench (one JSON line per figure).
set -eu
. "$(dirname "$0")/../server_env.sh"
build=${1:?build directory}
records=${2:-200000}
work=$(mktemp -d /tmp/orva-filterbench-XXXXXX)
trap 'bench_stop_server; rm -rf "$work"' EXIT
mkdir -p "$work/data"
"$build/bin/orva-filterbench" make "$work/data" "$records"
bench_start_server "$build" "$work" "DATAPATH=$work/data"
"$build/bin/orva-filterbench" run "$port"
