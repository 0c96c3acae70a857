#!/usr/bin/env bash
# Builds and runs the benchmarks (optimised, no sanitizers), then the HTTP load
# run against the server, with nginx for comparison.
set -euo pipefail
cd "$(dirname "$0")"
# The load tools and ImageMagick are for the bench only; the tests never need them.
scripts/setup.sh wrk nginx lighttpd imagemagick
# The upload benchmark runs ImageMagick's convert beside the gallery's pipeline, on one thread.
export MAGICK_THREAD_LIMIT=1
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
bench/http_load.sh build/bench
