#!/usr/bin/env bash
# Installs what building and running need (not the tests' tools), builds, lays
# out a private working copy of the default suite tree (suite/) under
# build/run-suite and runs the service on it in the foreground on port 8080; the
# service says where it listens and where its log goes once it does. Ctrl-C
# stops it cleanly.
#
# The working copy keeps its settings, logs and databases from run to run:
# its Data/zarnrx.xml is copied only when missing (mode 0600, since it holds
# the administrator's password); the pages are refreshed from suite/ each run.
# With ZARNDIR already set, the service runs on that tree instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

if [ -z "${ZARNDIR:-}" ]; then
  run="$PWD/build/run-suite"
  mkdir -p "$run/Data/Logs" "$run/Data/Databases" "$run/Data/ZarnRX"
  chmod 700 "$run/Data"
  if [ -d suite/Data/ZarnRX ]; then
    cp -R suite/Data/ZarnRX/. "$run/Data/ZarnRX/"
  fi
  if [ ! -f "$run/Data/zarnrx.xml" ]; then
    cp suite/Data/zarnrx.xml "$run/Data/zarnrx.xml"
  elif [ suite/Data/zarnrx.xml -nt "$run/Data/zarnrx.xml" ]; then
    # The copy may hold a password, so it is never overwritten: say what it misses.
    echo "ZarnRX: suite/Data/zarnrx.xml is newer than $run/Data/zarnrx.xml; new defaults" \
         "(settings, MIME types) do not reach the working copy: merge them by hand, or remove it" \
         "to start from the defaults." >&2
  fi
  chmod 600 "$run/Data/zarnrx.xml"
  # Stand-ins for the suite's programs, so the pages run out of the box; a program
  # of the suite itself, put there, is never replaced.
  for standin in build/release/standins/*.exe; do
    [ -e "$standin" ] || continue
    target="$run/$(basename "$standin")"
    if [ ! -e "$target" ] || grep -q ZARN-STANDIN-PROGRAM "$target"; then
      cp "$standin" "$target.new" && mv -f "$target.new" "$target"
    fi
  done
  export ZARNDIR="$run"
fi

echo "ZarnRX: suite tree $ZARNDIR (Ctrl-C stops)"
exec build/release/zarnrx "$@"
