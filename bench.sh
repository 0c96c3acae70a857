#!/usr/bin/env bash
# Builds and runs the benchmarks (optimised, no sanitizers), each beside its
# peer in the same run: the formatter beside snprintf, gunzip beside gzip, the
# upload pipeline beside ImageMagick and vipsthumbnail, the server beside nginx
# (static file) and lighttpd (CGI), the server under connections that keep it
# waiting beside both, and the public gallery beside a static file.
set -euo pipefail
cd "$(dirname "$0")"
# The peers and load tools are for the bench only; the tests never need them.
scripts/setup.sh wrk nginx lighttpd inotify-tools imagemagick libvips-tools
# ImageMagick runs on one thread, as our pipeline does (bench_upload sets vips its own).
export MAGICK_THREAD_LIMIT=1
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
bench/http_load.sh build/bench
bench/waiting_load.sh build/bench
bench/gallery_load.sh build/bench
