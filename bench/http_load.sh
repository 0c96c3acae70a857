#!/usr/bin/env bash
# Load run of the HTTP server on loopback with wrk: a 1 KiB static file, a 304
# answer and a trivial CGI program (beside lighttpd's, when installed), at 1,
# 16 and 128 connections, each request on a connection of its own
# ("Connection: close", as the server answers).
# When nginx is installed it serves the same file in the same run, from its own
# temporary configuration on a free loopback port, and the ratio is printed,
# with the server CPU time (user and system, every thread and worker) spent
# per static request by each. With 8 cores or more the servers run on cores
# 0-3 and wrk on cores 4-7, so the two do not take each other's time.
#   bench/http_load.sh BUILD-BENCH-DIR      (BENCH_SECONDS sets each run's length)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$1/bench"
seconds="${BENCH_SECONDS:-5}"
connections=(1 16 128)
source "$here/load_server.sh"

ticks_per_second="$(getconf CLK_TCK)"

if ! command -v wrk >/dev/null; then
  echo "http load: wrk is not installed; skipped" >&2
  exit 0
fi

work="$(mktemp -d)"
chmod 755 "$work"              # nginx's workers may run as another user
nginx_pid=""
lighttpd_pid=""
cleanup() {
  if [ -n "$lighttpd_pid" ]; then kill "$lighttpd_pid" 2>/dev/null || true; wait "$lighttpd_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/logs"
head -c 1024 /dev/zero | tr '\0' 'z' > "$work/home/1k.htm"
echo "run by the bench's CGI program" > "$work/home/hello.cgi"
modified="$(LC_ALL=C date -u -r "$work/home/1k.htm" '+%a, %d %b %Y %H:%M:%S GMT')"

start_server "http load" "${server_cpus[@]}" "$bin/zarn_bench_server" "$work/home" "$work/logs" "$bin/zarn_bench_cgi"

# CPU time used so far, in clock ticks, by the processes given and their
# children (nginx's workers), every thread counted.
cpu_ticks() {
  local pids=("$@") pid
  for pid in "$@"; do
    pids+=($(cat "/proc/$pid/task/"*/children 2>/dev/null || true))
  done
  for pid in "${pids[@]}"; do
    # Fields after the command name, which may hold blanks: utime and stime are 12 and 13.
    sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null || true
  done | awk '{n += $12 + $13} END {print n + 0}'
}

# One wrk run: prints "requests/s p99 errors microseconds-of-server-CPU-per-request".
run_wrk() {
  local url="$1" conns="$2" pid="$3"; shift 3
  local threads=$(( conns < 4 ? conns : 4 ))
  local out before after
  before="$(cpu_ticks "$pid")"
  out="$("${client_cpus[@]}" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -H 'Connection: close' "$@" "$url")"
  after="$(cpu_ticks "$pid")"
  local rps p99 errors cpu
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  # Answers other than 2xx and 3xx, and connect, read, write and time-out errors.
  errors="$(awk '/Non-2xx or 3xx responses:/ {n += $NF}
                 /Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10}
                 END {print n + 0}' <<<"$out")"
  cpu="$(awk -v t="$((after - before))" -v hz="$ticks_per_second" -v r="${rps:-0}" -v s="$seconds" \
          'BEGIN { if (r > 0) printf "%.0f", t / hz * 1e6 / (r * s); else print "?" }')"
  echo "${rps:-0} ${p99:-?} ${errors:-0} $cpu"
}

# The static file at every connection count against one server: prints a row
# for each and keeps requests/s and CPU per request by count in the two
# arrays named.
static_runs() {
  local name="$1" server_port="$2" pid="$3"
  local -n rates="$4" cpus="$5"
  local conns rps p99 errors cpu
  for conns in "${connections[@]}"; do
    read -r rps p99 errors cpu < <(run_wrk "http://127.0.0.1:$server_port/1k.htm" "$conns" "$pid")
    rates[$conns]="$rps"
    cpus[$conns]="$cpu"
    printf '%-28s %6s %12s %10s %8s %12s\n' "$name" "$conns" "$rps" "$p99" "$errors" "$cpu"
  done
}

printf '%-28s %6s %12s %10s %8s %12s\n' "target" "conns" "requests/s" "p99" "errors" "CPU us/req"
declare -A ours ours_cpu
static_runs "zarnrx static 1 KiB" "$port" "$server_pid" ours ours_cpu
for conns in "${connections[@]}"; do
  read -r rps p99 errors cpu < <(run_wrk "http://127.0.0.1:$port/1k.htm" "$conns" "$server_pid" -H "If-Modified-Since: $modified")
  printf '%-28s %6s %12s %10s %8s %12s\n' "zarnrx 304" "$conns" "$rps" "$p99" "$errors" "$cpu"
done
# CGI: the same trivial program run by our server and by lighttpd's mod_cgi,
# the two measured in turn at each connection count, BENCH_CGI_ROUNDS times,
# with the ratio of each pair: on a machine shared with other work both sides
# of a pair see the same load. The servers (and so their programs) run on the
# server cores, wrk on the client cores.
lighttpd_bin="$(command -v lighttpd || true)"
[ -z "$lighttpd_bin" ] && [ -x /usr/sbin/lighttpd ] && lighttpd_bin=/usr/sbin/lighttpd
lighttpd_port=""
if [ -n "$lighttpd_bin" ]; then
  lighttpd_port="$("$bin/zarn_bench_server" --free-port)"
  mkdir -p "$work/lighttpd"
  cat > "$work/lighttpd/lighttpd.conf" <<EOF
server.document-root = "$work/home"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$work/lighttpd/error.log"
server.max-connections = 2048
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "$(cd "$bin" && pwd)/zarn_bench_cgi")
EOF
  "${server_cpus[@]}" "$lighttpd_bin" -D -f "$work/lighttpd/lighttpd.conf" &
  lighttpd_pid=$!
  wait_for_port "$lighttpd_port"
  if [ "$(curl -s "http://127.0.0.1:$lighttpd_port/hello.cgi")" != "hello" ]; then
    echo "http load: lighttpd does not run the CGI program; CGI without comparison"
    cat "$work/lighttpd/error.log"
    lighttpd_port=""
  fi
else
  echo "http load: lighttpd is not installed; CGI without comparison"
fi

# One CGI run: prints "requests/s p99 errors" (an answer ended by the close
# instead of a length counts as a read error).
cgi_wrk() {
  local out
  out="$("${client_cpus[@]}" wrk -t"$(( $2 < 4 ? $2 : 4 ))" -c"$2" -d"${seconds}s" --latency -H 'Connection: close' "$1")"
  awk '/^Requests\/sec:/ {rps = $2} $1 == "99%" {p99 = $2} /Non-2xx or 3xx responses:/ {n += $NF}
       /Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10}
       END {print (rps == "" ? 0 : rps), (p99 == "" ? "?" : p99), n + 0}' <<<"$out"
}

for round in $(seq "${BENCH_CGI_ROUNDS:-2}"); do
  for conns in "${connections[@]}"; do
    read -r rps p99 errors < <(cgi_wrk "http://127.0.0.1:$port/hello.cgi" "$conns")
    printf '%-28s %6s %12s %10s %8s\n' "zarnrx CGI" "$conns" "$rps" "$p99" "$errors"
    [ -z "$lighttpd_port" ] && continue
    read -r lrps lp99 lerrors < <(cgi_wrk "http://127.0.0.1:$lighttpd_port/hello.cgi" "$conns")
    printf '%-28s %6s %12s %10s %8s\n' "lighttpd CGI" "$conns" "$lrps" "$lp99" "$lerrors"
    ratio="$(awk -v a="$rps" -v b="$lrps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')"
    printf '%-28s %6s %12s\n' "  ratio zarnrx / lighttpd" "$conns" "$ratio"
  done
done
if [ -n "$lighttpd_pid" ]; then
  kill "$lighttpd_pid" 2>/dev/null || true
  wait "$lighttpd_pid" 2>/dev/null || true
  lighttpd_pid=""
fi

nginx_bin="$(command -v nginx || true)"
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  echo "http load: nginx is not installed; no comparison"
  exit 0
fi

nginx_port="$("$bin/zarn_bench_server" --free-port)"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  types { text/html htm; }
  access_log $work/nginx/access.log combined buffer=64k;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/home;
  }
}
EOF
"${server_cpus[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/error.log" &
nginx_pid=$!
wait_for_port "$nginx_port"

declare -A theirs theirs_cpu
static_runs "nginx static 1 KiB" "$nginx_port" "$nginx_pid" theirs theirs_cpu

# The static file side by side: throughput ratio and server CPU per request.
echo
printf '%-28s %6s %12s %12s %8s %12s %12s\n' "static 1 KiB, close" "conns" "zarnrx req/s" "nginx req/s" "ratio" \
  "zarnrx CPU" "nginx CPU"
for conns in "${connections[@]}"; do
  ratio="$(awk -v a="${ours[$conns]}" -v b="${theirs[$conns]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')"
  printf '%-28s %6s %12s %12s %8s %12s %12s\n' "" "$conns" "${ours[$conns]}" "${theirs[$conns]}" "$ratio" \
    "${ours_cpu[$conns]} us" "${theirs_cpu[$conns]} us"
done

# The aim: the static file with close at least STATIC_RATIO (0.8) of nginx's
# speed at 16 and 128 connections.
least="${STATIC_RATIO:-0.8}"
verdict=met
for conns in 16 128; do
  awk -v a="${ours[$conns]}" -v b="${theirs[$conns]}" -v r="$least" 'BEGIN { exit !(b > 0 && a / b >= r) }' ||
    verdict="NOT met"
done
echo "aim: static 1 KiB with close at least $least of nginx's requests/s at 16 and 128 connections: zarnrx $verdict"
