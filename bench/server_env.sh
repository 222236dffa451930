# Sourced by the benchmark scripts (bash): a server in a scratch directory for one run.
# bench_start_server BUILD WORK [INI LINE...]: writes WORK/orvadb.ini ([MAIN], a port of this
# run, the given lines), starts BUILD/bin/orvadb there and waits until it accepts connections;
# sets $port and $server. bench_stop_server ends it (call it from the script's EXIT trap).
bench_start_server() {
  local build=$1 work=$2
  shift 2
  port=$((20000 + $$ % 20000))
  { printf '[MAIN]\nPORT=%s\n' "$port"; printf '%s\n' "$@"; } > "$work/orvadb.ini"
  cp "$build/bin/orvadb" "$work/"
  (cd "$work" && exec ./orvadb test) &
  server=$!
  for _ in $(seq 400); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  echo "orvadb did not start on port $port (see $work/orvadb.log)" >&2
  return 1
}

bench_stop_server() {
  if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
}
