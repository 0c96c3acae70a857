#!/usr/bin/env bash
# Load run of the public gallery with wrk: the thumbnail index page
# ("gallery.ebd?mode=indexg"), the plain index ("mode=index") and one
# thumbnail ("mode=id"), over a small gallery, at 1, 16 and 128 connections,
# each request on a connection of its own, beside a 1 KiB static file of the
# same server; the ratio to the static file is printed.
#   bench/gallery_load.sh BUILD-BENCH-DIR   (BENCH_SECONDS sets each run's
#   length, GALLERY_PICTURES the gallery's size, 20 by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$1/bench"
seconds="${BENCH_SECONDS:-5}"
pictures="${GALLERY_PICTURES:-20}"
connections=(1 16 128)

if ! command -v wrk >/dev/null; then
  echo "gallery load: wrk is not installed; skipped" >&2
  exit 0
fi

work="$(mktemp -d)"
source "$here/load_server.sh"
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# The suite's own gallery page and error page, so the pages are full size.
mkdir -p "$work/home/admin" "$work/logs" "$work/db"
cp "$here/../suite/Data/ZarnRX/gallery.htm" "$work/home/"
cp "$here/../suite/Data/ZarnRX/admin/error.htm" "$work/home/admin/"
head -c 1024 /dev/zero | tr '\0' 'z' > "$work/home/1k.htm"

start_server "gallery load" "$bin/zarn_bench_gallery" "$work/home" "$work/logs" "$work/db" "$pictures"

# One wrk run: prints "requests/s p99 errors".
load() {
  local url="$1" conns="$2"
  local threads=$(( conns < 4 ? conns : 4 ))
  wrk -t"$threads" -c"$conns" -d"${seconds}s" -H 'Connection: close' -s "$here/wrk_summary.lua" "$url" | tail -n 1
}

echo "gallery of $pictures pictures"
printf '%-28s %6s %12s %10s %8s %10s\n' "target" "conns" "requests/s" "p99" "errors" "/ static"
declare -A static
targets=("static 1 KiB|/1k.htm"
         "gallery index page|/gallery.ebd?mode=indexg"
         "gallery plain index|/gallery.ebd?mode=index"
         "gallery thumbnail|/gallery.ebd?mode=id&what=thumb1&id=3")
for target in "${targets[@]}"; do
  name="${target%%|*}"
  path="${target#*|}"
  for conns in "${connections[@]}"; do
    read -r rps p99 errors < <(load "http://127.0.0.1:$port$path" "$conns")
    if [ "$path" = "/1k.htm" ]; then static[$conns]="$rps"; fi
    ratio="$(awk -v a="$rps" -v b="${static[$conns]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')"
    printf '%-28s %6s %12s %10s %8s %10s\n' "$name" "$conns" "$rps" "$p99" "$errors" "$ratio"
  done
done
