#!/usr/bin/env bash
# Load run of connections that keep a server waiting, against our server, nginx
# and lighttpd in the same run, each serving the same home folder (a 1 KiB
# file, a large file, a CGI program that takes POST bodies) from its own
# temporary configuration on a free loopback port. The client
# (zarn_waiting_load) binds its load to 127.0.0.2 and up and probes from
# 127.0.1.1. The scenarios (defaults in brackets):
#   waiting  WAIT_ADDRESSES x WAIT_PER_ADDRESS connections (40 x 60), half of
#            them half request heads, half POSTs whose body trickles in one
#            byte every POST_EVERY_MS (1000), each reopened as soon as the
#            server closes it, for WAIT_SECONDS (60);
#   readers  READERS (1100) readers of a BIG_MB (50) MiB file from
#            READER_ADDRESSES (20) addresses, each at READER_RATE (7168) bytes/s
#            with a READER_BUFFER (4096) byte receive buffer, one the server
#            cuts reopened, for READ_SECONDS (60);
#   steady   STEADY_READERS (20) readers at STEADY_RATE (10240) bytes/s with
#            STEADY_BUFFER (0: the system's own) byte receive buffers, and
#            SILENT_READERS (1) that read nothing, for STEADY_SECONDS (380);
#   memory   LIST_READERS (2016) readers of a directory listing (an answer
#            made in memory: LIST_FILES (5000) files with long names, about
#            1.1 MB of listing) from LIST_ADDRESSES (32) addresses at
#            LIST_RATE (1024) bytes/s with READER_BUFFER byte receive buffers,
#            one the server cuts reopened, for LIST_SECONDS (60);
#   paused   PAUSED_READERS (1000) readers of a PAUSED_KB (64) KiB file from
#            PAUSED_ADDRESSES (20) addresses with READER_BUFFER byte receive
#            buffers, each sending its GET, reading nothing for PAUSE_SECONDS
#            (40), then reading to the end: met when every one gets the whole
#            answer (200, the file's length, ended in order), none cut (reset,
#            or ended short); the client ends once each has ended, or
#            PAUSED_SLACK (60) s after the pause. At each pause's end it notes
#            whether the server still held the connection open and how much of
#            the answer the kernel held: on loopback the kernel takes a 64 KiB
#            answer whole, so only a larger PAUSED_KB leaves the server itself
#            holding the rest through the pause;
#   throttled  curl --limit-rate at each of THROTTLE_RATES (10k 20k 40k) on the
#            large file, for THROTTLE_SECONDS (135): met when every download is
#            still going at the end (curl reads in bursts, with pauses of a
#            minute or more).
#   crowd    each server in turn, the others stopped (here the load is work,
#            not waiting): one GET of a listing of CROWD_FILES (100000) empty
#            files (about 20 MB of listing), then, CROWD_PAUSE (2) s later (past
#            the second a listing may be kept), CROWD_READERS (10) GETs of it at
#            once: met when every reader of the crowd has the whole listing
#            within 3 x the one reader's time + 1 s. The folder's scans are
#            counted as its opens (inotifywait: a listing opens the folder once
#            and none of its files; its reads are watched too, so that two
#            opens in a row are not folded into one event); the server's CPU
#            time for the crowd over its time for the one reader is shown
#            beside them.
# In waiting, readers and memory a probe GETs the 1 KiB file from another address every
# PROBE_MS (200) ms from PROBE_AFTER (5) s on, once the load is in place.
# For each server it prints the probe times (max, p99, and how many were not
# answered 200 within PROBE_LIMIT (1) s), the peak memory (VmHWM of the server
# process and its children, summed), the connections the server closed, when
# it cut a steady reader and closed a silent one; then a verdict line per aim
# (MEMORY_LIMIT_MB (300), a silent reader closed by SILENT_CLOSE (365) s after
# its request). SERVERS and SCENARIOS name a part to run (all by default).
# Each scenario gets fresh servers, so each peak is its own. The three servers
# take a scenario at the same time, each with a client of its own: the load
# is waiting, not work (a few MB/s and a few thousand small sends a second),
# so they hardly share the cores. The two heavy scenarios run one after the
# other, so a probe meets only its own scenario's load; the steady scenario's
# few connections run beside both. With 8 cores or more the servers run on
# cores 0-3 and the clients on 4-7.
#   bench/waiting_load.sh BUILD-BENCH-DIR
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "$1/bench" && pwd)"
wait_addresses="${WAIT_ADDRESSES:-40}"
wait_per_address="${WAIT_PER_ADDRESS:-60}"
post_every_ms="${POST_EVERY_MS:-1000}"
wait_seconds="${WAIT_SECONDS:-60}"
readers="${READERS:-1100}"
reader_addresses="${READER_ADDRESSES:-20}"
reader_rate="${READER_RATE:-7168}"
reader_buffer="${READER_BUFFER:-4096}"
read_seconds="${READ_SECONDS:-60}"
big_mb="${BIG_MB:-50}"
steady_readers="${STEADY_READERS:-20}"
steady_rate="${STEADY_RATE:-10240}"
steady_buffer="${STEADY_BUFFER:-0}"
silent_readers="${SILENT_READERS:-1}"
steady_seconds="${STEADY_SECONDS:-380}"
probe_ms="${PROBE_MS:-200}"
probe_after="${PROBE_AFTER:-5}"
probe_limit="${PROBE_LIMIT:-1}"
memory_limit_mb="${MEMORY_LIMIT_MB:-300}"
silent_close="${SILENT_CLOSE:-365}"
list_readers="${LIST_READERS:-2016}"
list_addresses="${LIST_ADDRESSES:-32}"
list_rate="${LIST_RATE:-1024}"
list_files="${LIST_FILES:-5000}"
list_seconds="${LIST_SECONDS:-60}"
paused_readers="${PAUSED_READERS:-1000}"
paused_kb="${PAUSED_KB:-64}"
paused_addresses="${PAUSED_ADDRESSES:-20}"
pause_seconds="${PAUSE_SECONDS:-40}"
paused_slack="${PAUSED_SLACK:-60}"
throttle_rates="${THROTTLE_RATES:-10k 20k 40k}"
throttle_seconds="${THROTTLE_SECONDS:-135}"
crowd_files="${CROWD_FILES:-100000}"
crowd_readers="${CROWD_READERS:-10}"
crowd_pause="${CROWD_PAUSE:-2}"
source "$here/load_server.sh"

# Every connection of a scenario is a descriptor in its client and in its server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
descriptors="$(ulimit -n)"
needed=$(( wait_addresses * wait_per_address > readers ? wait_addresses * wait_per_address : readers ))
needed=$(( list_readers > needed ? list_readers : needed ))
needed=$(( paused_readers > needed ? paused_readers : needed ))
if [ "$descriptors" != unlimited ] && [ "$descriptors" -lt $(( needed + 1024 )) ]; then
  echo "waiting load: $descriptors descriptors allowed, $needed connections wanted; the load will fall short" >&2
fi
[ "$descriptors" = unlimited ] && descriptors=65536

nginx_bin="$(command -v nginx || true)"
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
lighttpd_bin="$(command -v lighttpd || true)"
[ -z "$lighttpd_bin" ] && [ -x /usr/sbin/lighttpd ] && lighttpd_bin=/usr/sbin/lighttpd
servers=()
for kind in ${SERVERS:-zarnrx nginx lighttpd}; do
  case "$kind" in
    zarnrx) servers+=(zarnrx) ;;
    nginx|lighttpd)
      bin_var="${kind}_bin"
      if [ -n "${!bin_var}" ]; then servers+=("$kind"); else echo "waiting load: $kind is not installed; no comparison"; fi
      ;;
    *) echo "waiting load: no server named $kind (zarnrx, nginx, lighttpd)" >&2; exit 2 ;;
  esac
done
scenarios=" ${SCENARIOS:-waiting readers steady memory paused throttled crowd} "

work="$(mktemp -d)"
chmod 755 "$work"              # nginx's workers may run as another user
# Every server started, also by the steady scenario's subshell, for the cleanup.
: > "$work/started"
cleanup() {
  local pid
  stop_server
  while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$work/started"
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
head -c 1024 /dev/zero | tr '\0' 'z' > "$work/home/1k.htm"
head -c "$(( big_mb * 1024 * 1024 ))" /dev/zero > "$work/home/big.bin"
head -c "$(( paused_kb * 1024 ))" /dev/zero | tr '\0' 'p' > "$work/home/paused.bin"
echo "run by the bench's CGI program" > "$work/home/hello.cgi"
if [[ "$scenarios" == *" memory "* ]]; then
  mkdir -p "$work/home/list"
  (cd "$work/home/list" && seq -f "a-file-of-the-browsable-folder-with-a-long-name-so-that-its-listing-is-large-%06g.txt" \
    1 "$list_files" | xargs touch)
fi

# start_target KIND DIR: a fresh server of the kind, its own files in DIR;
# sets target_pid and target_port.
start_target() {
  local kind="$1" dir="$2"
  mkdir -p "$dir"
  case "$kind" in
    zarnrx)
      mkdir -p "$dir/logs"
      start_server "waiting load" "${server_cpus[@]}" "$bin/zarn_bench_server" --service-share \
        "$work/home" "$dir/logs" "$bin/zarn_bench_cgi"
      target_pid="$server_pid"
      target_port="$port"
      ;;
    nginx)
      target_port="$("$bin/zarn_bench_server" --free-port)"
      # A POST reaches the static file only once mirror has read its body
      # (then 405): nginx waits for the body as a CGI server would.
      cat > "$dir/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes $nginx_workers;
worker_rlimit_nofile $descriptors;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  types { text/html htm; }
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$target_port backlog=4096;
    root $work/home;
    location = /hello.cgi { mirror /drop; mirror_request_body on; }
    location /list/ { autoindex on; }
    location = /drop { internal; return 204; }
  }
}
EOF
      apart_from_servers "${server_cpus[@]}" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" 2>>"$dir/error.log" &
      target_pid=$!
      wait_for_port "$target_port"
      ;;
    lighttpd)
      target_port="$("$bin/zarn_bench_server" --free-port)"
      cat > "$dir/lighttpd.conf" <<EOF
server.document-root = "$work/home"
server.bind = "127.0.0.1"
server.port = $target_port
server.errorlog = "$dir/error.log"
server.max-fds = $descriptors
server.max-connections = $(( descriptors / 2 ))
server.listen-backlog = 4096
server.modules = ("mod_cgi", "mod_dirlisting")
cgi.assign = (".cgi" => "$bin/zarn_bench_cgi")
\$HTTP["url"] =~ "^/list/" { dir-listing.activate = "enable" }
EOF
      apart_from_servers "${server_cpus[@]}" "$lighttpd_bin" -D -f "$dir/lighttpd.conf" &
      target_pid=$!
      wait_for_port "$target_port"
      ;;
  esac
  echo "$target_pid" >> "$work/started"
}

# stop_target KIND PID
stop_target() {
  case "$1" in
    zarnrx) stop_server "$2" ;;
    nginx) kill -QUIT "$2" 2>/dev/null || true; wait "$2" 2>/dev/null || true ;;
    lighttpd) kill "$2" 2>/dev/null || true; wait "$2" 2>/dev/null || true ;;
  esac
}

# Peak resident memory of a server in KiB: the VmHWM of its process and of
# its children (nginx's workers), summed.
peak_kib() {
  local pids=("$1") pid
  pids+=($(cat "/proc/$1/task/"*/children 2>/dev/null || true))
  for pid in "${pids[@]}"; do
    awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true
  done | awk '{n += $1} END {print n + 0}'
}

# run_scenario NAME SECONDS CLIENT-OPTIONS...: a fresh server of each kind and
# a client against each, all at the same time; leaves the client's lines and
# a "memory peak_kib=" line in $work/NAME.KIND.
run_scenario() {
  local name="$1" seconds="$2" kind
  shift 2
  local -A pids=() ports=() clients=()
  for kind in "${servers[@]}"; do
    start_target "$kind" "$work/$name.$kind.d"
    pids[$kind]="$target_pid"
    ports[$kind]="$target_port"
  done
  for kind in "${servers[@]}"; do
    apart_from_servers "${client_cpus[@]}" "$bin/zarn_waiting_load" "${ports[$kind]}" "$seconds" "$@" \
      > "$work/$name.$kind" &
    clients[$kind]=$!
  done
  for kind in "${servers[@]}"; do
    wait "${clients[$kind]}" || echo "waiting load: the $name client against $kind failed" >&2
  done
  for kind in "${servers[@]}"; do
    echo "memory peak_kib=$(peak_kib "${pids[$kind]}")" >> "$work/$name.$kind"
    # The readers' answer itself, read once whole: a server that refused it
    # would have been read fast and cheaply.
    if [ "$name" = memory ]; then
      echo "listing $(curl -s -o /dev/null --max-time 60 -w 'status=%{http_code} bytes=%{size_download}' \
        "http://127.0.0.1:${ports[$kind]}/list/" || true)" >> "$work/$name.$kind"
    fi
    stop_target "$kind" "${pids[$kind]}"
  done
}

# field FILE WHAT KEY: the value of KEY on the first line of FILE that starts with WHAT.
field() {
  awk -v what="$2" -v key="$3" '$1 == what {
    for (i = 2; i <= NF; i++) { n = index($i, "="); if (substr($i, 1, n - 1) == key) { print substr($i, n + 1); exit } }
  }' "$1"
}

# runs NAME: whether the scenario is one of SCENARIOS (all by default).
runs() { [[ "$scenarios" == *" $1 "* ]]; }

probe_options=(--probe-every "$probe_ms" --probe-after "$probe_after" --probe-limit "$probe_limit")
steady_job=""
if runs steady; then
  run_scenario steady "$steady_seconds" --steady "$steady_readers:$steady_rate:$steady_buffer" --silent "$silent_readers" \
    --probe-every 0 &
  steady_job=$!
fi
if runs waiting; then
  run_scenario waiting "$wait_seconds" --heads "$wait_addresses:$(( wait_per_address / 2 ))" \
    --posts "$wait_addresses:$(( wait_per_address - wait_per_address / 2 ))" --post-every "$post_every_ms" \
    "${probe_options[@]}"
fi
if runs readers; then
  run_scenario readers "$read_seconds" --readers "$readers:$reader_addresses:$reader_rate:$reader_buffer" \
    "${probe_options[@]}"
fi
if runs memory; then
  run_scenario memory "$list_seconds" --readers "$list_readers:$list_addresses:$list_rate:$reader_buffer" \
    --big /list/ "${probe_options[@]}"
fi
if runs paused; then
  run_scenario paused "$(( pause_seconds + paused_slack ))" \
    --paused "$paused_readers:$paused_addresses:$pause_seconds:$reader_buffer" --paused-path /paused.bin \
    --paused-bytes "$(( paused_kb * 1024 ))" --probe-every 0
fi
if [ -n "$steady_job" ]; then
  wait "$steady_job" || echo "waiting load: the steady scenario failed" >&2
fi

# throttled: a fresh server of each kind, and one curl per rate against each,
# all at the same time; each leaves "RATE BYTES EXIT-CODE" in $work/throttled.KIND.
if runs throttled; then
  declare -A throttle_pids=()
  throttle_curls=()
  for kind in "${servers[@]}"; do
    start_target "$kind" "$work/throttled.$kind.d"
    throttle_pids[$kind]="$target_pid"
    : > "$work/throttled.$kind"
    for rate in $throttle_rates; do
      # curl's own exit code is in what it prints: the subshell must not end on it.
      ( result="$(apart_from_servers "${client_cpus[@]}" curl -s -o /dev/null --limit-rate "$rate" \
          --max-time "$throttle_seconds" -w '%{size_download} %{exitcode}' \
          "http://127.0.0.1:$target_port/big.bin")" || true
        echo "$rate $result" >> "$work/throttled.$kind" ) &
      throttle_curls+=($!)
    done
  done
  for pid in "${throttle_curls[@]}"; do wait "$pid" || true; done
  for kind in "${servers[@]}"; do stop_target "$kind" "${throttle_pids[$kind]}"; done
fi

# cpu_ticks PID: the CPU time (user and system, in clock ticks) of a server
# process and of its children (nginx's workers), summed.
cpu_ticks() {
  local pids=("$1") pid
  pids+=($(cat "/proc/$1/task/"*/children 2>/dev/null || true))
  for pid in "${pids[@]}"; do
    # utime and stime are fields 14 and 15; the name before them may hold spaces.
    sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true
  done | awk '{n += $1} END {print n + 0}'
}

# crowd_get PORT: one GET of the crowd's listing; prints "SECONDS STATUS BYTES".
crowd_get() {
  ( apart_from_servers "${client_cpus[@]}" curl -s -o /dev/null --max-time 300 \
      -w '%{time_total} %{http_code} %{size_download}' "http://127.0.0.1:$1/list/crowd/" ) || true
}

# crowd: each server in turn; leaves "alone SECONDS STATUS BYTES", a "reader
# SECONDS STATUS BYTES" line per reader of the crowd, "scans alone= crowd="
# (the folder's opens, when inotifywait is there) and "cpu alone= crowd="
# (clock ticks) in $work/crowd.KIND.
if runs crowd; then
  crowd_dir="$work/home/list/crowd"
  mkdir -p "$crowd_dir"
  (cd "$crowd_dir" && seq -f "a-file-of-the-crowd-folder-%06g.txt" 1 "$crowd_files" | xargs touch)
  command -v inotifywait >/dev/null || echo "waiting load: inotifywait is not installed; the scans are not counted" >&2
  for kind in "${servers[@]}"; do
    file="$work/crowd.$kind"
    : > "$file"
    start_target "$kind" "$work/crowd.$kind.d"
    watcher=""
    if command -v inotifywait >/dev/null; then
      inotifywait -m -e open -e access -e close_nowrite --format '%e|%f' "$crowd_dir" > "$file.opens" 2> "$file.watch" &
      watcher=$!
      echo "$watcher" >> "$work/started"
      for _ in $(seq 200); do
        grep -q 'Watches established' "$file.watch" 2>/dev/null && break
        kill -0 "$watcher" 2>/dev/null || break
        sleep 0.05
      done
    fi
    # The folder itself opened (a scan), not a file in it.
    opens() { grep -c '^OPEN,ISDIR|$' "$file.opens" 2>/dev/null || true; }
    ticks="$(cpu_ticks "$target_pid")"
    echo "alone $(crowd_get "$target_port")" >> "$file"
    alone_ticks=$(( $(cpu_ticks "$target_pid") - ticks ))
    alone_scans="$(opens)"
    sleep "$crowd_pause"
    ticks="$(cpu_ticks "$target_pid")"
    crowd_curls=()
    for _ in $(seq "$crowd_readers"); do
      ( line="$(crowd_get "$target_port")"; echo "reader $line" >> "$file" ) &
      crowd_curls+=($!)
    done
    for pid in "${crowd_curls[@]}"; do wait "$pid" || true; done
    echo "cpu alone=$alone_ticks crowd=$(( $(cpu_ticks "$target_pid") - ticks ))" >> "$file"
    if [ -n "$watcher" ]; then
      echo "scans alone=$alone_scans crowd=$(( $(opens) - alone_scans ))" >> "$file"
      kill "$watcher" 2>/dev/null || true
      wait "$watcher" 2>/dev/null || true
    fi
    stop_target "$kind" "$target_pid"
  done
fi

declare -A verdicts

# probe_row FILE: sets row, the probe and memory columns of a scenario's row,
# and verdict: met when every probe was answered within the limit and the peak
# stayed under the memory limit.
probe_row() {
  local file="$1" sent missed failed waiting max p99 at connect peak_mb
  sent="$(field "$file" probes sent)"
  missed="$(field "$file" probes missed)"
  failed="$(field "$file" probes failed)"
  waiting="$(field "$file" probes unanswered)"
  max="$(field "$file" probes max)"
  p99="$(field "$file" probes p99)"
  at="$(field "$file" probes longest_at)"
  connect="$(field "$file" probes longest_connect)"
  [ "$(field "$file" probes max_unanswered)" = 1 ] && max=">$max"
  peak_mb="$(awk -v k="$(field "$file" memory peak_kib)" 'BEGIN { printf "%.0f", k / 1024 }')"
  row="$(printf '%7s %7s %7s %8s %9s %8s %8s %9s %8s' "$sent" "$missed" "$failed" "$waiting" "$max" "$p99" "$at" \
    "$connect" "$peak_mb")"
  if [ "$missed" = 0 ] && [ "$peak_mb" -lt "$memory_limit_mb" ]; then verdict=met; else verdict="NOT met"; fi
}

# probe_head TITLE MORE-COLUMNS...: a probe scenario's title and column heads.
probe_head() {
  echo
  echo "$1"
  shift
  printf '%-10s %7s %7s %7s %8s %9s %8s %8s %9s %8s %14s %14s %14s\n' server probes missed failed waiting "max s" \
    "p99 s" "max at s" "connect s" "peak MB" "$@"
}

# reader_rows SCENARIO [SMALLEST-ANSWER]: a row a server for a scenario of
# readers: the probe columns, the readers cut, the first cut and what they
# read. With SMALLEST-ANSWER, the aim is met only where the readers' answer
# was served whole (200, at least that many bytes).
reader_rows() {
  local kind file first
  for kind in "${servers[@]}"; do
    file="$work/$1.$kind"
    probe_row "$file"
    if [ -n "${2:-}" ] && { [ "$(field "$file" listing status)" != 200 ] ||
                            [ "$(field "$file" listing bytes)" -lt "$2" ]; }; then
      verdict="NOT met (the answer was not served: $(grep '^listing' "$file" || echo none))"
    fi
    verdicts[$1.$kind]="$verdict"
    first="$(field "$file" readers first_close)"
    [ "$first" = "-1.0" ] && first="-"
    printf '%-10s %s %14s %14s %14s\n' "$kind" "$row" "$(field "$file" readers closed_by_server)" "$first" \
      "$(awk -v b="$(field "$file" readers read_bytes_per_s)" 'BEGIN { printf "%.0f", b / 1024 }')"
  done
}

# verdict_line AIM SCENARIO: the aim and each server's verdict.
verdict_line() {
  local line="aim: $1:" kind
  for kind in "${servers[@]}"; do line+=" $kind ${verdicts[$2.$kind]},"; done
  echo "${line%,}"
}

if runs waiting; then
  probe_head "waiting: $wait_addresses addresses x $wait_per_address connections (half heads, half POST bodies at one
byte every $post_every_ms ms), reopened when closed, ${wait_seconds} s; a probe GET of 1 KiB from another address every
$probe_ms ms from ${probe_after} s on; missed: not answered 200 within $probe_limit s; waiting: unanswered at the end;
max at: when the slowest probe was sent, connect: how long its connect took" \
    "heads closed" "posts closed" "conn. failed"
  for kind in "${servers[@]}"; do
    file="$work/waiting.$kind"
    probe_row "$file"
    verdicts[waiting.$kind]="$verdict"
    printf '%-10s %s %14s %14s %14s\n' "$kind" "$row" "$(field "$file" heads closed_by_server)" \
      "$(field "$file" posts closed_by_server)" \
      "$(( $(field "$file" heads connect_failed) + $(field "$file" posts connect_failed) ))"
  done
fi

if runs readers; then
  probe_head "readers: $readers readers of a $big_mb MiB file from $reader_addresses addresses at $reader_rate bytes/s,
$reader_buffer-byte receive buffers, a cut one reopened, ${read_seconds} s; the same probe" \
    "readers cut" "first cut s" "read KiB/s"
  reader_rows readers
fi

if runs steady; then
  echo
  echo "steady: $steady_readers readers at $steady_rate bytes/s and $silent_readers silent reader(s), ${steady_seconds} s;" \
    "times from the request to the server's close"
  printf '%-10s %14s %14s %16s %18s\n' server "steady cut" "first cut s" "queued at cut MB" "silent closed at s"
  for kind in "${servers[@]}"; do
    file="$work/steady.$kind"
    read -r cut first queued < <(awk '$1 == "steady" { split($3, a, "="); split($4, q, "=");
        if (a[2] >= 0) { n++; s += q[2]; if (first == "" || a[2] < first) first = a[2] } }
        END { printf "%d %s %.1f\n", n, (first == "" ? "-" : first), (n ? s / n / 1048576 : 0) }' "$file")
    silent="$(awk '$1 == "silent" { split($3, a, "="); printf "%s%s", sep, (a[2] < 0 ? "open" : a[2]); sep = "," }' \
      "$file")"
    printf '%-10s %14s %14s %16s %18s\n' "$kind" "$cut of $steady_readers" "$first" "$queued" "${silent:--}"
    # Met: no steady reader cut, every silent one closed by the limit.
    late="$(awk -v limit="$silent_close" '$1 == "silent" { split($3, a, "="); if (a[2] < 0 || a[2] > limit) n++ }
        END { print n + 0 }' "$file")"
    if [ "$cut" = 0 ] && [ "$late" = 0 ]; then verdicts[steady.$kind]=met; else verdicts[steady.$kind]="NOT met"; fi
  done
fi

if runs memory; then
  probe_head "memory: $list_readers readers of a listing of $list_files files (an answer made in memory) from
$list_addresses addresses at $list_rate bytes/s, $reader_buffer-byte receive buffers, a cut one reopened, ${list_seconds} s;
the same probe" "readers cut" "first cut s" "read KiB/s"
  # Each entry of the listing is a link and a row: over 100 bytes.
  reader_rows memory $(( list_files * 100 ))
fi

if runs paused; then
  echo
  echo "paused: $paused_readers readers of a $paused_kb KiB file from $paused_addresses addresses, $reader_buffer-byte receive"
  echo "buffers, each reading nothing for $pause_seconds s after its GET, then to the end; whole: 200 with the whole body,"
  echo "ended in order; cut: reset, or ended short; unfinished: still open at the end; first cut: seconds from the"
  echo "GET to the earliest cut a reader saw; cut read: what a cut reader had read (mean); at the pause's end: open:"
  echo "connections the server still held open (the others it had closed, its tail left to the kernel), held: the"
  echo "bytes of the answer the kernel held on both ends (mean)"
  printf '%-10s %8s %8s %8s %8s %11s %12s %12s %9s %9s %8s\n' server whole cut reset short unfinished "first cut s" \
    "cut read KiB" "open" "held KiB" "peak MB"
  for kind in "${servers[@]}"; do
    file="$work/paused.$kind"
    whole="$(field "$file" paused whole)"
    first="$(field "$file" paused first_cut)"
    [ "$first" = "-1.0" ] && first="-"
    printf '%-10s %8s %8s %8s %8s %11s %12s %12s %9s %9s %8s\n' "$kind" "$whole" "$(field "$file" paused cut)" \
      "$(field "$file" paused reset)" "$(field "$file" paused short)" "$(field "$file" paused unfinished)" "$first" \
      "$(awk -v b="$(field "$file" paused cut_read_mean)" 'BEGIN { printf "%.1f", b / 1024 }')" \
      "$(field "$file" paused server_open_at_resume)" \
      "$(awk -v b="$(field "$file" paused queued_mean_at_resume)" 'BEGIN { printf "%.1f", b / 1024 }')" \
      "$(awk -v k="$(field "$file" memory peak_kib)" 'BEGIN { printf "%.0f", k / 1024 }')"
    if [ "$whole" = "$paused_readers" ]; then verdicts[paused.$kind]=met; else verdicts[paused.$kind]="NOT met"; fi
  done
fi

if runs throttled; then
  echo
  echo "throttled: curl --limit-rate at $throttle_rates of the $big_mb MiB file, ${throttle_seconds} s; still: the" \
    "download was going at the end (curl's time-out, exit 28) and took at least 0.8 of its rate all along"
  printf '%-10s' server
  for rate in $throttle_rates; do printf ' %22s' "$rate (MB, exit)"; done
  echo
  for kind in "${servers[@]}"; do
    printf '%-10s' "$kind"
    cut=0
    for rate in $throttle_rates; do
      bytes=""
      code=""
      read -r bytes code < <(awk -v r="$rate" '$1 == r { print $2, $3 }' "$work/throttled.$kind") || true
      # A server that stalled, or never answered, also ends in curl's time-out:
      # the bytes must show the rate kept.
      enough="$(awk -v r="$rate" -v b="${bytes:-0}" -v t="$throttle_seconds" 'BEGIN {
        m = 1; if (r ~ /[kK]$/) m = 1024; if (r ~ /[mM]$/) m = 1048576
        print (b >= 0.8 * (r + 0) * m * t) ? 1 : 0 }')"
      still=0
      [ "${code:-x}" = 28 ] && [ "$enough" = 1 ] && still=1
      [ "$still" = 1 ] || cut=$((cut + 1))
      state=cut
      [ "${code:-x}" = 28 ] && state=stalled
      [ "$still" = 1 ] && state=still
      printf ' %22s' "$(awk -v b="${bytes:-0}" 'BEGIN { printf "%.1f", b / 1048576 }'), ${code:-?} $state"
    done
    echo
    if [ "$cut" = 0 ]; then verdicts[throttled.$kind]=met; else verdicts[throttled.$kind]="NOT met"; fi
  done
fi

if runs crowd; then
  echo
  echo "crowd: one GET of a listing of $crowd_files files, then $crowd_readers at once ${crowd_pause} s later, each server"
  echo "alone; whole: answered 200 with the one reader's bytes; scans: opens of the folder (alone, crowd); CPU x:"
  echo "the server's CPU time for the crowd over its time for the one reader (about the scans, when a scan"
  echo "costs more than sending its page)"
  printf '%-10s %9s %8s %12s %12s %8s %13s %13s %7s\n' server "alone s" "MB" "crowd min s" "crowd max s" whole \
    "scans alone" "scans crowd" "CPU x"
  for kind in "${servers[@]}"; do
    file="$work/crowd.$kind"
    read -r alone code bytes < <(awk '$1 == "alone" { print $2, $3, $4 }' "$file") || true
    read -r low high whole < <(awk -v b="${bytes:-0}" '$1 == "reader" {
        if (n == 0 || $2 < low) low = $2; if ($2 > high) high = $2; n++; if ($3 == 200 && $4 == b) whole++ }
        END { printf "%s %s %d\n", (n ? low : "-"), (n ? high : "-"), whole }' "$file") || true
    cpu="$(awk -v a="$(field "$file" cpu alone)" -v c="$(field "$file" cpu crowd)" \
      'BEGIN { if (a > 0) printf "%.1f", c / a; else print "-" }')"
    printf '%-10s %9s %8s %12s %12s %8s %13s %13s %7s\n' "$kind" "${alone:--}" \
      "$(awk -v b="${bytes:-0}" 'BEGIN { printf "%.1f", b / 1048576 }')" "$low" "$high" \
      "$whole of $crowd_readers" "$(field "$file" scans alone)" "$(field "$file" scans crowd)" "$cpu"
    # Met: the one reader had the whole listing, and so did every reader of the
    # crowd, the last within 3 x the one reader's time + 1 s.
    if [ "${code:-}" = 200 ] && [ "${bytes:-0}" -ge $(( crowd_files * 100 )) ] && [ "$whole" = "$crowd_readers" ] &&
       awk -v a="${alone:-0}" -v h="$high" 'BEGIN { exit !(h <= 3 * a + 1) }'; then
      verdicts[crowd.$kind]=met
    else
      verdicts[crowd.$kind]="NOT met"
    fi
  done
fi

echo
if runs waiting; then
  verdict_line "while $wait_addresses x $wait_per_address half heads and trickled POST bodies wait, a GET from another address is answered within $probe_limit s every time, under $memory_limit_mb MB" waiting
fi
if runs readers; then
  verdict_line "the same with $readers slow readers of a $big_mb MiB file from $reader_addresses addresses" readers
fi
if runs memory; then
  verdict_line "the same with $list_readers slow readers of a listing of $list_files files (an answer made in memory) from $list_addresses addresses" memory
fi
if runs paused; then
  verdict_line "every one of $paused_readers readers of a $paused_kb KiB file with $reader_buffer-byte receive buffers that read nothing for $pause_seconds s gets its answer whole" paused
fi
if runs throttled; then
  verdict_line "curl --limit-rate $throttle_rates of a $big_mb MiB file still receiving $throttle_seconds s after the request" throttled
fi
if runs crowd; then
  verdict_line "$crowd_readers readers of a listing of $crowd_files files at once all answered within 3 x one reader alone + 1 s" crowd
fi
if runs steady; then
  verdict_line "a reader at a steady $steady_rate bytes/s is never cut; one that reads nothing is closed by $silent_close s" steady
fi
