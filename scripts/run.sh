#!/usr/bin/env bash
# Installs what is missing, builds a release and starts the application with
# the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORU_BUILD_TESTS=OFF -DORU_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

exec "$build/quor-oru" "$@"
