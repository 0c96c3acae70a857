#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground on the
# suite tree shipped in suite/ (stop it with Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
# The shipped suite tree gets stand-ins for the suite's programs, so its pages run out
# of the box; a program of the suite itself, put there, is never replaced.
for standin in build/release/standins/*.exe; do
  [ -e "$standin" ] || continue
  target="suite/$(basename "$standin")"
  if [ ! -e "$target" ] || grep -q ZARN-STANDIN-PROGRAM "$target"; then
    cp "$standin" "$target.new" && mv -f "$target.new" "$target"
  fi
done
export ZARNDIR="${ZARNDIR:-$PWD/suite}"
exec build/release/zarnrx "$@"
