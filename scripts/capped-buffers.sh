#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose TCP buffers are
# capped at 128 KiB (net.ipv4.tcp_rmem and tcp_wmem "4096 65536 131072"), as
# on a small machine: no test may need more. Needs root (or unshare's user
# namespaces); the loopback device is the namespace's only one.
#   scripts/capped-buffers.sh ctest --test-dir build/asan -j"$(nproc)"
set -euo pipefail
if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi
exec unshare -n -- sh -c '
    ip link set lo up &&
    sysctl -q -w net.ipv4.tcp_rmem="4096 65536 131072" net.ipv4.tcp_wmem="4096 65536 131072" &&
    exec "$@"' capped-buffers "$@"
