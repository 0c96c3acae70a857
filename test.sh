#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs every fuzz target for
# a few seconds as a smoke check (./fuzz.sh runs them for longer).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd build/asan && ctest --output-on-failure -j"$(nproc)")
# The tests that run on several threads, again under ThreadSanitizer in a build
# of their own (tests/CMakeLists.txt picks them); any report fails the run.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TSAN=ON >/dev/null
cmake --build build/tsan -j"$(nproc)"
(cd build/tsan && TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}" ctest --output-on-failure -j"$(nproc)")
FUZZ_JOBS="$(nproc)" ./fuzz.sh "${FUZZ_SMOKE_SECONDS:-3}"
