#!/usr/bin/env bash
# Installs what is missing, checks formatting and the include graph, builds
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# Exits non-zero on any failure.
#
#   test.sh [--thread]
#
# --thread builds with ThreadSanitizer instead, in build/tsan, and runs the
# same tests (scripts/tsan.sh); ORU_TSAN_JOBS then sets the build and test
# parallelism (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
thread=0
if [[ ${1-} == --thread ]]; then
    thread=1
fi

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

# Our code logs through utils/log_macros.h (ORU_WLOG_ERR, ...): the platform
# library's own macros keep each call site's logger in a plain static that
# threads fill without synchronisation.
if git -C "$root" grep -nE '\bWLog_(VRB|DBG|INFO|WARN|ERR|FATAL|LVL)\(' -- '*.cpp' '*.h'; then
    echo "log through ORU_WLOG_* of utils/log_macros.h, not the WLog_* macros above" >&2
    exit 1
fi

# Includes between folders follow the library graph (README.md, "Architecture").
scripts/check_layers.sh

# The codec and the libraries under it also compile with clang (fuzzing and
# clang's ThreadSanitizer build need it; a gcc-only builtin broke it once).
if ((!thread)); then
    scripts/clang_check.sh
fi

# How many times longer the tests' time-outs and waits are than on a quiet
# machine with cores to spare (ORU_TEST_SLOWDOWN, cmake/OruTargets.cmake):
# ThreadSanitizer runs code about three times slower; then each test gets a
# share of a core as small as the larger of two shares: the tests run at
# once over the cores this run may use, and the tests plus the work already
# running when the tests start (the load average then, after the build)
# over all the machine's processors. ORU_TEST_SLOWDOWN set by the caller
# wins.
slowdown_factor() {
    local base=$1 test_jobs=$2
    local cores online load
    cores=$(nproc)
    online=$(getconf _NPROCESSORS_ONLN)
    read -r load _ </proc/loadavg
    awk -v base="$base" -v jobs="$test_jobs" -v cores="$cores" -v online="$online" \
        -v load="$load" 'function up(x) { return x == int(x) ? x : int(x) + 1 }
        BEGIN {
            own = up(jobs / cores); shared = up((load + jobs) / online)
            print base * (own > shared ? own : shared)
        }'
}

if ((thread)); then
    # The two sanitizers cannot share a process: a build folder of its own.
    jobs=${ORU_TSAN_JOBS:-4}
    build="$root/build/tsan"
    base=3
    flags=(-DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"
        -DORU_TSAN=ON -DORU_SANITIZE=OFF)
else
    jobs=$(nproc)
    build="$root/build/asan"
    base=1
    # Line tables (-g1) are all the sanitizers' reports need, at a third less
    # compile time than full debug information. Benchmarks are built by
    # scripts/bench.sh, not here.
    # Warnings fail this build (ORU_WERROR), the one CI runs: the project's
    # own code builds without any.
    flags=(-DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DORU_SANITIZE=ON
        -DORU_WERROR=ON)
fi
# Many tests spend their time waiting on peers and time-outs: on a small
# machine, run at least four at once (ThreadSanitizer's runs: as many as
# asked, for its memory).
test_jobs=$((jobs < 4 && !thread ? 4 : jobs))
configure() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${flags[@]}" \
        -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=OFF "$@"
}
configure
cmake --build "$build" -j "$jobs"
# The factor reaches each test through CTest (its time-out, and
# ORU_TEST_SLOWDOWN in its environment), so it is set once the build is
# done, from the load the tests meet; nothing compiled depends on it, so
# configuring again with it rebuilds nothing.
slowdown=${ORU_TEST_SLOWDOWN:-$(slowdown_factor "$base" "$test_jobs")}
echo "test.sh: $test_jobs tests at a time on $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)," \
    "time-outs and waits x$slowdown"
configure -DORU_TEST_SLOWDOWN="$slowdown" >/dev/null

# A sanitizer's report ends a process with a status of its own (ASan 67,
# UBSan 68; their default 1 cannot be told from an ordinary failure): the
# tests that start our programs fail on it (tests/support/sanitizer_report.h).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:exitcode=67}
# Leaks inside third-party libraries that our code cannot free (each one
# explained in the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=68}
# A ThreadSanitizer report makes its process exit with 66. second_deadlock_stack
# names both stacks of a lock-order report; the suppressions file holds only
# third-party libraries' own internals, each with its reason.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp}
# The name resolver's multicast methods send to 224.0.0.251 and 224.0.0.252;
# tests leave them out (their own tests run inside a network namespace).
export ORU_RESOLVER_NO_MULTICAST=1

# Every test runs in folders of its own, and the whole run with an empty
# HOME, XDG folders and TMPDIR of its own; anything the tests left in the
# user's real folders or the shared ones fails the run, named with the test
# that made it (tests/support/isolated_run.sh).
exec tests/support/isolated_run.sh "$build" --output-on-failure -j "$test_jobs" \
    --timeout $((300 * slowdown))
