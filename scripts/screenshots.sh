#!/usr/bin/env bash
# Saves a picture of every window and dialog of the application, opened on
# an Xvfb display of its own, into the folder given (build/screenshots by
# default). For people to look at; the window checks themselves run with
# the tests (window_fit_test).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
output=${1:-$root/build/screenshots}

scripts/deps.sh

build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DORU_SANITIZE=ON -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target window_fit_test quor-oru

exec python3 "$root/scripts/screenshots.py" "$build" "$output"
