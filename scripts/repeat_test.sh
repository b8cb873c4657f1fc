#!/usr/bin/env bash
# Runs tests again and again on a few cores kept busy by stress-ng, the way
# a small, loaded CI machine runs them, to find the tests that pass only
# when the machine has time to spare. Stops at the first failing round and
# keeps its output.
#
#   repeat_test.sh [--rounds N] [--cores LIST] [--load N] [--build DIR]
#                  [PROGRAM:FILTER ...]
#
# Each PROGRAM:FILTER is a GoogleTest program of the build (its name, such
# as server_e2e_test, found below DIR) and a --gtest_filter; each round runs
# every one of them once, one after the other, through the isolating script
# (tests/support/isolated_test.sh) with the environment scripts/test.sh
# gives its tests. Without any, the password-budget tests run: the
# guessing, refused-round, newcomer and known-address tests of
# server_e2e_test and the relay guessing tests of brokered_e2e_test.
#
#   --rounds N   rounds (10)
#   --cores LIST the cores the tests and the load share (taskset; 0,1)
#   --load N     stress-ng CPU workers on those cores (4; 0 for none)
#   --build DIR  the build folder (build/asan; build/tsan takes a slowdown
#                three times as large)
#
# ORU_TEST_SLOWDOWN is what scripts/test.sh gives on as many cores as LIST
# names (at least 2; x3 for build/tsan), unless set by the caller. The
# output of every round goes to a folder under TMPDIR, named at the start;
# a failing round's is printed. Exit status: 0 when every round passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

rounds=10
cores=0,1
load=4
build="$root/build/asan"
while (($#)); do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    -h | --help) sed -n '2,28p' "$0"; exit 0 ;;
    --*) echo "repeat_test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(
        "server_e2e_test:ServerE2E.Guessing*:ServerE2E.ParallelGuessers*:ServerE2E.RefusedRounds*:ServerE2E.Newcomers*:ServerE2E.KnownAddress*:ServerE2E.FailedSessionsCloseAtOnce"
        "brokered_e2e_test:*RelayGuesses*"
    )
fi
if ! [[ $rounds =~ ^[1-9][0-9]*$ && $load =~ ^[0-9]+$ ]]; then
    echo "repeat_test.sh: --rounds and --load take whole numbers" >&2
    exit 2
fi

# The programs, found before anything starts.
programs=()
filters=()
for target in "${targets[@]}"; do
    name=${target%%:*}
    filter=${target#*:}
    [[ $filter == "$target" ]] && filter='*'
    program=$(find "$build" -type f -name "$name" -perm -u+x -print -quit 2>/dev/null)
    if [[ -z $program ]]; then
        echo "repeat_test.sh: no test program $name below $build (build it first)" >&2
        exit 2
    fi
    programs+=("$program")
    filters+=("$filter")
done

# Cores named in LIST (ranges count in full).
count=0
IFS=, read -ra parts <<<"$cores"
for part in "${parts[@]}"; do
    if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
        count=$((count + BASH_REMATCH[2] - BASH_REMATCH[1] + 1))
    else
        count=$((count + 1))
    fi
done
base=1
[[ $build == */tsan ]] && base=3
# scripts/test.sh runs at least four tests at once: on n cores each gets
# a share of 4/n (rounded up), never less than x2 on a small machine.
share=$(((4 + count - 1) / count))
((share < 2)) && share=2
export ORU_TEST_SLOWDOWN=${ORU_TEST_SLOWDOWN:-$((base * share))}

# The environment scripts/test.sh gives its tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:exitcode=67}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=68}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp}
export ORU_RESOLVER_NO_MULTICAST=1

out=$(mktemp -d "${TMPDIR:-/tmp}/oru-repeat.XXXXXX")
chmod 755 "$out"
mkdir -p "$out/tmp"
chmod 1777 "$out/tmp"
export TMPDIR="$out/tmp"

stress=
stop_load() {
    if [[ -n $stress ]]; then
        kill -TERM "$stress" 2>/dev/null || true
        wait "$stress" 2>/dev/null || true
        stress=
    fi
}
trap stop_load EXIT
if ((load > 0)); then
    if ! command -v stress-ng >/dev/null; then
        echo "repeat_test.sh: stress-ng is missing (apt-get install stress-ng), or use --load 0" >&2
        exit 2
    fi
    # Longer than any run may take; ended when the script ends.
    taskset -c "$cores" stress-ng --cpu "$load" --timeout 86400s --quiet &
    stress=$!
fi

echo "repeat_test.sh: $rounds rounds on cores $cores beside $load stress-ng workers," \
    "waits x$ORU_TEST_SLOWDOWN; output in $out"
status=0
for ((round = 1; round <= rounds && status == 0; round++)); do
    for i in "${!programs[@]}"; do
        log="$out/round$round.$(basename "${programs[$i]}").log"
        start=$SECONDS
        if (cd "$(dirname "${programs[$i]}")" &&
            ORU_TEST_TIMEOUT=$((300 * ORU_TEST_SLOWDOWN)) timeout $((300 * ORU_TEST_SLOWDOWN)) \
                taskset -c "$cores" "$root/tests/support/isolated_test.sh" "${programs[$i]}" \
                --gtest_filter="${filters[$i]}" >"$log" 2>&1); then
            echo "round $round: $(basename "${programs[$i]}") ${filters[$i]}: passed ($((SECONDS - start)) s)"
        else
            echo "round $round: $(basename "${programs[$i]}") ${filters[$i]}: FAILED ($((SECONDS - start)) s), output in $log"
            grep -E '^\[  (FAILED|     OK) |Failure|FAIL' "$log" | head -40 || true
            status=1
            break
        fi
    done
done
stop_load
if ((status == 0)); then
    echo "repeat_test.sh: all $rounds rounds passed"
fi
exit "$status"
