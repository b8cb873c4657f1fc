#!/usr/bin/env bash
# Installs what is missing, checks formatting and the include graph, builds
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh

# Formatting is mechanical: every C++ file must match .clang-format.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git -C "$root" ls-files --cached --others --exclude-standard \
        '*.cpp' '*.h' | while read -r f; do [[ -f "$f" ]] && echo "$f"; done)
else
    mapfile -t sources < <(find utils tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null)
fi
if ((${#sources[@]})); then
    clang-format --dry-run --Werror "${sources[@]}"
fi

# Includes between folders follow the library graph (README.md, "Architecture").
scripts/check_layers.sh

jobs=$(nproc)
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DORU_SANITIZE=ON -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
# Leaks inside third-party libraries that our code cannot free (each one
# explained in the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The name resolver's multicast methods send to 224.0.0.251 and 224.0.0.252;
# tests leave them out (their own tests run inside a network namespace).
export ORU_RESOLVER_NO_MULTICAST=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
