#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground on the
# suite tree shipped in suite/ (stop it with Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
export ZARNDIR="${ZARNDIR:-$PWD/suite}"
exec build/release/zarnrx "$@"
