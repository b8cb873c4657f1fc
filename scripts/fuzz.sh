#!/usr/bin/env bash
# Fuzzes every target of fuzz/ for real: builds them with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, then runs
# each for SECONDS (default 60) and prints one line per target: its
# executions and its result. Exits non-zero when a target found a fault.
#
#   scripts/fuzz.sh [SECONDS]
#
# Needs clang and its runtime libraries (clang, libclang-rt-14-dev), which
# scripts/deps.sh installs.
#
# Each target starts from its seeds (fuzz/corpus/<name>/) and the corpus of
# earlier runs; new corpus entries are kept in build/fuzz/corpus/<name>/.
# Crash, leak and time-out inputs are saved in fuzz/crashes/<name>/, which
# the corpus replay of scripts/test.sh reads too: commit them with the fix.
# The log of a target is build/fuzz/logs/<name>.log. Each target runs with
# HOME and the XDG folders in build/fuzz/home/<name>/: code under some
# targets makes the application's configuration folder there.
#
# ORU_FUZZ_TARGETS="proto dns" runs only those targets. ORU_FUZZ_JOBS sets
# the build parallelism and how many targets run at once (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
jobs=${ORU_FUZZ_JOBS:-4}

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang is missing: apt-get install clang libclang-rt-14-dev" >&2
    exit 1
fi
if [[ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]]; then
    echo "fuzz.sh: libFuzzer is missing: apt-get install libclang-rt-14-dev" >&2
    exit 1
fi

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DORU_SANITIZE=ON -DORU_FUZZ=ON -DORU_BUILD_TESTS=OFF -DORU_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target oru_fuzzers

if [[ -n "${ORU_FUZZ_TARGETS:-}" ]]; then
    read -r -a targets <<<"$ORU_FUZZ_TARGETS"
else
    mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -name '*_fuzz' -type f -printf '%f\n' |
        sed 's/_fuzz$//' | sort)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ORU_RESOLVER_NO_MULTICAST=1
mkdir -p "$build/logs"

# One target: libFuzzer for the given time; new entries go to the first
# corpus folder, faults to fuzz/crashes/<name>/.
run_target() {
    local name=$1
    local corpus="$build/corpus/$name" crashes="$root/fuzz/crashes/$name"
    local home="$build/home/$name"
    mkdir -p "$corpus" "$crashes" "$home"
    local status=0
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
        "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$crashes/" \
        "$corpus" "$root/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$build/logs/$name.status"
}

for name in "${targets[@]}"; do
    [[ -x "$build/fuzz/${name}_fuzz" ]] || { echo "fuzz.sh: no target $name" >&2; exit 2; }
    rm -f "$build/logs/$name.status"
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    echo "fuzzing $name for ${seconds}s"
    run_target "$name" &
done
wait

failed=0
printf '%-14s %14s  %s\n' target executions result
for name in "${targets[@]}"; do
    status=$(cat "$build/logs/$name.status" 2>/dev/null || echo lost)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
    if [[ "$status" == 0 ]]; then
        result=clean
    else
        result="FAULT (exit $status): see build/fuzz/logs/$name.log and fuzz/crashes/$name/"
        failed=1
    fi
    printf '%-14s %14s  %s\n' "$name" "${runs:-?}" "$result"
done
# Crash folders that stayed empty are not kept.
find "$root/fuzz/crashes" -mindepth 1 -type d -empty -delete
exit "$failed"
