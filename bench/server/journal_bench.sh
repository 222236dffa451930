#!/usr/bin/env bash
# The rollback journal's cost over the protocol: lock-update-commit-unlock and append, each on
# a server with JOURNAL=1 and one with JOURNAL=0, alternately in one run (HARDCOMMIT off).
# usage: bench/server/journal_bench.sh BUILD_DIR [FIXTURES_DIR] [SECONDS]
# One JSON line per workload and setting.
set -eu
. "$(dirname "$0")/../server_env.sh"
build=${1:?build directory}
fixtures=${2:-$(dirname "$0")/../../tests/fixtures}
seconds=${3:-3}
work=$(mktemp -d /tmp/orva-journalbench-XXXXXX)
trap 'bench_stop_server; rm -rf "$work"' EXIT
for round in 1 2; do
  for journal in 1 0; do
    rm -rf "$work/data"
    mkdir -p "$work/data"
    for f in people_ntx.dbf people_ntx.dbt id.ntx; do cp "$fixtures/tables/$f" "$work/data/"; done
    bench_start_server "$build" "$work" "DATAPATH=$work/data" "DEFAULT_DRIVER=NTX" "JOURNAL=$journal"
    bench="$build/bin/orva-bench -p $port --json -d $seconds"
    for c in 1 16; do
      echo "round $round, JOURNAL=$journal, lock-update-commit-unlock, $c connections:"
      $bench -c $c --table people_ntx --workload lockupd --field 3
    done
    echo "round $round, JOURNAL=$journal, append, 16 connections:"
    $bench -c 16 --table people_ntx --workload append --field 3
    bench_stop_server
    server=
  done
done
