#!/usr/bin/env bash
# CGI load run on loopback with wrk: the bench's trivial CGI program run by our
# server and by lighttpd's mod_cgi, at 1, 16 and 128 connections, each request
# on a connection of its own. The two servers are measured in turn at each
# count, BENCH_CGI_ROUNDS times, and the ratio of each pair is printed: on a
# machine shared with other work both sides of a pair see the same load. With
# 8 cores or more the servers (and so their programs) run on cores 0-3 and wrk
# on cores 4-7.
#   bench/cgi_load.sh BUILD-BENCH-DIR      (BENCH_SECONDS sets each run's length)
set -euo pipefail

bin="$(cd "$1/bench" && pwd)"
seconds="${BENCH_SECONDS:-5}"
rounds="${BENCH_CGI_ROUNDS:-2}"
connections=(1 16 128)

if ! command -v wrk >/dev/null; then
  echo "cgi load: wrk is not installed; skipped" >&2
  exit 0
fi
lighttpd_bin="$(command -v lighttpd || true)"
[ -z "$lighttpd_bin" ] && [ -x /usr/sbin/lighttpd ] && lighttpd_bin=/usr/sbin/lighttpd

server_cpus=()
client_cpus=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 8 ]; then
  server_cpus=(taskset -c 0-3)
  client_cpus=(taskset -c 4-7)
fi

work="$(mktemp -d)"
server_pid=""
lighttpd_pid=""
cleanup() {
  if [ -n "$lighttpd_pid" ]; then kill "$lighttpd_pid" 2>/dev/null || true; wait "$lighttpd_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then
    exec {server_in}>&- 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.05; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/logs" "$work/lighttpd"
echo "run by the bench's CGI program" > "$work/home/hello.cgi"

# Our server reads its standard input until it ends; the pipe is closed at the end.
mkfifo "$work/server.in" "$work/server.out"
"${server_cpus[@]}" "$bin/zarn_bench_server" "$work/home" "$work/logs" "$bin/zarn_bench_cgi" \
  < "$work/server.in" > "$work/server.out" &
server_pid=$!
exec {server_in}>"$work/server.in"
read -r word port < "$work/server.out" || true
if [ "${word:-}" != "PORT" ]; then
  echo "cgi load: the server did not start" >&2
  exit 1
fi

lighttpd_port=""
if [ -n "$lighttpd_bin" ]; then
  lighttpd_port="$("$bin/zarn_bench_server" --free-port)"
  cat > "$work/lighttpd/lighttpd.conf" <<EOF
server.document-root = "$work/home"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$work/lighttpd/error.log"
server.max-connections = 2048
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "$bin/zarn_bench_cgi")
EOF
  "${server_cpus[@]}" "$lighttpd_bin" -D -f "$work/lighttpd/lighttpd.conf" &
  lighttpd_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$lighttpd_port") 2>/dev/null; then break; fi
    sleep 0.05
  done
  if [ "$(curl -s "http://127.0.0.1:$lighttpd_port/hello.cgi")" != "hello" ]; then
    echo "cgi load: lighttpd does not run the CGI program; no comparison"
    cat "$work/lighttpd/error.log"
    lighttpd_port=""
  fi
else
  echo "cgi load: lighttpd is not installed; no comparison"
fi

# One wrk run: prints "requests/s p99 errors".
run_cgi() {
  local url="$1" conns="$2"
  local threads=$(( conns < 4 ? conns : 4 ))
  local out
  out="$("${client_cpus[@]}" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -H 'Connection: close' "$url")"
  # Answers other than 2xx and 3xx, and connect, read, write and time-out
  # errors (an answer ended by the close, without a length, counts as a read error).
  awk '/^Requests\/sec:/ {rps = $2}
       $1 == "99%" {p99 = $2}
       /Non-2xx or 3xx responses:/ {n += $NF}
       /Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10}
       END {print (rps == "" ? 0 : rps), (p99 == "" ? "?" : p99), n + 0}' <<<"$out"
}

printf '%-28s %6s %12s %10s %8s\n' "target" "conns" "requests/s" "p99" "errors"
for round in $(seq "$rounds"); do
  for conns in "${connections[@]}"; do
    read -r rps p99 errors < <(run_cgi "http://127.0.0.1:$port/hello.cgi" "$conns")
    printf '%-28s %6s %12s %10s %8s\n' "zarnrx CGI" "$conns" "$rps" "$p99" "$errors"
    [ -z "$lighttpd_port" ] && continue
    read -r lrps lp99 lerrors < <(run_cgi "http://127.0.0.1:$lighttpd_port/hello.cgi" "$conns")
    printf '%-28s %6s %12s %10s %8s\n' "lighttpd CGI" "$conns" "$lrps" "$lp99" "$lerrors"
    ratio="$(awk -v a="$rps" -v b="$lrps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')"
    printf '%-28s %6s %12s\n' "  ratio zarnrx / lighttpd" "$conns" "$ratio"
  done
done
