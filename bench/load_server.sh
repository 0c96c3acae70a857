# The server side of the load benches (http_load.sh, gallery_load.sh), sourced
# by both: a bench server started with a pipe as its standard input, which
# serves on a free loopback port until the pipe is closed. Needs $work, a
# temporary folder of the caller.

server_pid=""

# start_server LABEL COMMAND...: runs the command (a bench server and its
# arguments, after any CPU-pinning prefix) and sets port from the "PORT n" line
# it prints once listening; exits when it prints none.
start_server() {
  local label="$1" word
  shift
  mkfifo "$work/server.in" "$work/server.out"
  "$@" < "$work/server.in" > "$work/server.out" &
  server_pid=$!
  exec {server_in}>"$work/server.in"
  read -r word port < "$work/server.out" || true
  if [ "${word:-}" != "PORT" ]; then
    echo "$label: the server did not start" >&2
    exit 1
  fi
}

# stop_server: ends the server's input, gives it a moment to stop by itself,
# then ends it.
stop_server() {
  if [ -z "$server_pid" ]; then return 0; fi
  exec {server_in}>&- 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.05; done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
