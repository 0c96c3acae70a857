#!/usr/bin/env bash
# Installs the Debian packages that are missing, for one use:
#   scripts/setup.sh run [PACKAGE...]    building and running the service (./run.sh)
#   scripts/setup.sh test [PACKAGE...]   that, and the tools the tests, their independent
#                                        checks and the fuzz targets need (./test.sh)
# Without a mode it installs what "test" does. Further package names are installed
# too (the bench's peers: scripts/setup.sh wrk nginx ...).
set -euo pipefail

# The compiler, the build and the libraries the service links.
build=(g++ cmake make pkg-config libsqlite3-dev libjpeg62-turbo-dev zlib1g-dev libexpat1-dev)
# GoogleTest and the benchmark library; the clients, browser, converters and
# compressor the tests check against; clang for the fuzz targets; a second locale;
# prlimit, to start the service under a file-size limit.
tests=(libgtest-dev libbenchmark-dev curl nodejs clang libclang-rt-14-dev locales
       chromium-headless-shell gzip python3-pil ghostscript util-linux)

mode=test
case "${1:-}" in
  run|test) mode="$1"; shift ;;
esac

packages=("${build[@]}")
if [ "$mode" = test ]; then
  packages+=("${tests[@]}")
fi
packages+=("$@")

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale other than C, for the tests that dates stay English under another one.
if [ "$mode" = test ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
