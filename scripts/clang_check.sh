#!/usr/bin/env bash
# Compiles the codec library and the libraries under it with clang, so that
# code gcc accepts and clang refuses (a builtin's argument, a missing
# include) shows up without a fuzzing or ThreadSanitizer run. Unoptimised,
# without debug information, sanitizers, tests or benchmarks: the cheapest
# build that still compiles every function. Builds in build/clang; exits
# non-zero on a compile error.
#
#   scripts/clang_check.sh
#
# ORU_CLANG_JOBS sets the build parallelism (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! command -v clang++ >/dev/null; then
    echo "clang_check.sh: clang is missing: apt-get install clang" >&2
    exit 1
fi

build="$root/build/clang"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" -DCMAKE_C_FLAGS_DEBUG="-O0 -g0" \
    -DORU_SANITIZE=OFF -DORU_TSAN=OFF -DORU_FUZZ=OFF -DORU_BUILD_TESTS=OFF -DORU_BUILD_BENCH=OFF \
    >/dev/null
cmake --build "$build" -j "${ORU_CLANG_JOBS:-$(nproc)}" --target oru_codec
