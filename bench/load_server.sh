# The server side of the load benches (http_load.sh, gallery_load.sh,
# waiting_load.sh), sourced by each: the cores servers and load tools run on,
# and bench servers started with a pipe as their standard input, each serving
# on a free loopback port until its pipe is closed. The servers need $work, a
# temporary folder of the caller.

# With 8 cores or more the servers run on cores 0-3 and the load tools on
# cores 4-7, so the two do not take each other's time: server_cpus and
# client_cpus are the commands that pin them (empty otherwise), nginx_workers
# the number of nginx's workers to match.
server_cpus=()
client_cpus=()
nginx_workers=auto
if command -v taskset >/dev/null && [ "$(nproc)" -ge 8 ]; then
  server_cpus=(taskset -c 0-3)
  client_cpus=(taskset -c 4-7)
  nginx_workers=4
fi

server_pid=""
server_count=0
declare -gA server_inputs=()     # the write end of each server's input pipe, by its process id

# start_server LABEL COMMAND...: runs the command (a bench server and its
# arguments, after any CPU-pinning prefix) and sets server_pid, and port from
# the "PORT n" line it prints once listening; exits when it prints none. Each
# call starts one more server.
start_server() {
  local label="$1" word input fifo
  shift
  # Named by the shell too: a subshell may start servers of its own.
  server_count=$((server_count + 1))
  fifo="$work/server.$BASHPID.$server_count"
  mkfifo "$fifo.in" "$fifo.out"
  apart_from_servers "$@" < "$fifo.in" > "$fifo.out" &
  server_pid=$!
  exec {input}>"$fifo.in"
  server_inputs[$server_pid]="$input"
  read -r word port < "$fifo.out" || true
  if [ "${word:-}" != "PORT" ]; then
    echo "$label: the server did not start" >&2
    exit 1
  fi
}

# apart_from_servers COMMAND...: runs the command (in place of the shell that
# calls it, so run it in the background or in a subshell) without the write
# ends of the servers' input pipes: a server must see its input end when this
# script closes it, not when every program started after it has ended.
apart_from_servers() {
  local input
  for input in "${server_inputs[@]}"; do exec {input}>&-; done
  exec "$@"
}

# stop_server [PID...]: ends the input of the servers given (every one
# started, when none is given), gives each a moment to stop by itself, then
# ends it.
stop_server() {
  local pids=("$@") pid input
  [ ${#pids[@]} -eq 0 ] && pids=("${!server_inputs[@]}")
  for pid in "${pids[@]}"; do
    input="${server_inputs[$pid]:-}"
    [ -n "$input" ] && { exec {input}>&-; } 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "server_inputs[$pid]"
  done
  server_pid=""
}

# wait_for_port PORT: until something listens on the loopback port (a peer
# server just started), 5 s at most.
wait_for_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
}
