#!/usr/bin/env bash
# Installs what is missing and builds the benchmarks of bench/ in a release
# build (build/bench), then lists them; run them by hand, for example
#   build/bench/bench/codec_bench
# The end-to-end benchmark needs the test programs, so tests are configured
# too, but only the benchmarks and what they use are built. quor-oru is
# built for the two-display session benchmark:
#   bench/session_two_displays_bench.sh build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=ON
targets=(oru_bench primitives_bench codec_bench transport_bench sharer_x11_bench server_bench
    file_transfer_bench quor-oru)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
for target in "${targets[@]}"; do
    [[ $target == quor-oru ]] && continue
    echo "$build/bench/$target"
done
echo "bench/session_two_displays_bench.sh $build"
