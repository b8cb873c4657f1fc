#!/usr/bin/env bash
# The run's check for leftovers (tests/support/isolated_run.sh) on a small
# checkout of its own: a copy of the two scripts and a build folder with a
# CTest file, in this test's own folders. Its "real" HOME is this test's.
#   - A checkout under /tmp (this test's TMPDIR lies there) and one under
#     HOME: a run whose tests write nothing outside their folders passes,
#     although CTest keeps its own files in the build folder (Testing/,
#     LastTest.log...).
#   - A test that writes into HOME fails the run, and the message names the
#     file and (run as root, where each test has a group id of its own) the
#     test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A checkout at $1 whose build folder has the tests "quiet" and, with
# $2 = leaky, "leaky", which writes $HOME/leaked-by-a-test.
make_checkout() {
    local top=$1 leaky=${2-}
    mkdir -p "$top/tests/support" "$top/build"
    cp "$here/isolated_run.sh" "$here/isolated_test.sh" "$top/tests/support/"
    {
        echo "add_test(quiet \"$top/tests/support/isolated_test.sh\" /bin/true)"
        echo "set_tests_properties(quiet PROPERTIES ENVIRONMENT ORU_TEST_NAME=quiet)"
        if [[ $leaky == leaky ]]; then
            echo "add_test(leaky \"$top/tests/support/isolated_test.sh\" /bin/sh -c" \
                "\"touch '$HOME/leaked-by-a-test'\")"
            echo "set_tests_properties(leaky PROPERTIES ENVIRONMENT ORU_TEST_NAME=leaky)"
        fi
    } >"$top/build/CTestTestfile.cmake"
}

# Runs the checkout's check: its status into status, its output into output.
run_check() {
    status=0
    output=$("$1/tests/support/isolated_run.sh" "$1/build" 2>&1) || status=$?
}

for top in "${TMPDIR:-/tmp}/checkout" "$HOME/src/checkout"; do
    make_checkout "$top"
    run_check "$top"
    ((status == 0)) || fail "a clean run of a checkout in $top failed ($status): $output"
    [[ -f $top/build/Testing/Temporary/LastTest.log ]] ||
        fail "CTest kept no files of its own in $top/build: nothing was checked"
done

top="${TMPDIR:-/tmp}/leaky-checkout"
make_checkout "$top" leaky
run_check "$top"
((status == 1)) || fail "a run whose test wrote into HOME ended with $status: $output"
grep -q "$HOME/leaked-by-a-test" <<<"$output" || fail "the leftover is not named: $output"
if ((EUID == 0)) && command -v setpriv >/dev/null; then
    grep -q "leaked-by-a-test (made by test leaky)" <<<"$output" ||
        fail "the test that left it is not named: $output"
fi
grep -q "Testing\|LastTest\|CTestCostData" <<<"$output" &&
    fail "CTest's own files are named as leftovers: $output"

((failures == 0)) && echo "isolated_run_test: all checks passed"
exit $((failures > 0))
