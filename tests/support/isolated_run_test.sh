#!/usr/bin/env bash
# The run's check for leftovers (tests/support/isolated_run.sh) on a small
# checkout of its own: a copy of the two scripts and a build folder with a
# CTest file, in this test's own folders. Its "real" HOME is this test's.
#   - A checkout under /tmp (this test's TMPDIR lies there) and one under
#     HOME: a run whose tests write nothing outside their folders passes,
#     although CTest keeps its own files in the build folder (Testing/,
#     LastTest.log...).
#   - A test that writes into HOME fails the run, and the message names the
#     file once and (run as root, where each test has a group id of its own)
#     the test.
#   - The same when the checkout or HOME is reached through a symbolic link:
#     find reports real paths, which the check must still recognise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A checkout at $1 whose build folder has the tests "quiet" and, with
# $2 = leaky, "leaky", which writes $HOME/leaked-by-a-test and, beside the
# checkout (in /tmp, where this test's TMPDIR lies), leaked-into-tmp.
make_checkout() {
    local top=$1 leaky=${2-}
    mkdir -p "$top/tests/support" "$top/build"
    cp "$here/isolated_run.sh" "$here/isolated_test.sh" "$top/tests/support/"
    {
        echo "add_test(quiet \"$top/tests/support/isolated_test.sh\" /bin/true)"
        echo "set_tests_properties(quiet PROPERTIES ENVIRONMENT ORU_TEST_NAME=quiet)"
        if [[ $leaky == leaky ]]; then
            echo "add_test(leaky \"$top/tests/support/isolated_test.sh\" /bin/sh -c" \
                "\"touch '$HOME/leaked-by-a-test' '$top/../leaked-into-tmp'\")"
            echo "set_tests_properties(leaky PROPERTIES ENVIRONMENT ORU_TEST_NAME=leaky)"
        fi
    } >"$top/build/CTestTestfile.cmake"
}

tmp=${TMPDIR:-/tmp}
# Folders reached through links: a workspace that is a link, and a home
# folder that is one (a home on another disk).
mkdir -p "$tmp/real-workspace" "$tmp/real-home"
ln -s "$tmp/real-workspace" "$tmp/workspace"
ln -s "$tmp/real-home" "$tmp/home-link"

# Each case: where the checkout lies, and the HOME its run has.
cases=(
    "$tmp/checkout|$HOME"
    "$HOME/src/checkout|$HOME"
    "$tmp/workspace/checkout|$HOME"
    "$tmp/home-link/src/checkout|$tmp/home-link"
)
for case in "${cases[@]}"; do
    top=${case%%|*}
    home=${case#*|}
    make_checkout "$top"
    status=0
    output=$(HOME=$home "$top/tests/support/isolated_run.sh" "$top/build" 2>&1) || status=$?
    ((status == 0)) || fail "a clean run of a checkout in $top (HOME $home) failed ($status): $output"
    [[ -f $top/build/Testing/Temporary/LastTest.log ]] ||
        fail "CTest kept no files of its own in $top/build: nothing was checked"
done

# A test that writes into HOME and into /tmp, with HOME and the checkout
# reached directly and through links. Each leftover is named once, by its
# real path. Outside root's runs only new names at the top of HOME are
# judged, so there the file in /tmp is not.
cases=(
    "$tmp/leaky-checkout|$HOME"
    "$tmp/workspace/leaky-checkout|$tmp/home-link"
)
for case in "${cases[@]}"; do
    top=${case%%|*}
    home=${case#*|}
    HOME=$home make_checkout "$top" leaky
    status=0
    output=$(HOME=$home "$top/tests/support/isolated_run.sh" "$top/build" 2>&1) || status=$?
    leaked=("$(cd "$home" && pwd -P)/leaked-by-a-test")
    if ((EUID == 0)) && command -v setpriv >/dev/null; then
        leaked+=("$(cd "$top/.." && pwd -P)/leaked-into-tmp")
    fi
    ((status == 1)) || fail "a run whose test wrote into HOME ($home) ended with $status: $output"
    for file in "${leaked[@]}"; do
        count=$(grep -c -F "$file" <<<"$output" || true)
        ((count == 1)) || fail "the leftover $file is named $count times, not once: $output"
        if ((EUID == 0)) && command -v setpriv >/dev/null; then
            grep -q -F "$file (made by test leaky)" <<<"$output" ||
                fail "the test that left $file is not named: $output"
        fi
    done
    grep -q "Testing\|LastTest\|CTestCostData" <<<"$output" &&
        fail "CTest's own files are named as leftovers: $output"
    rm -f "$(cd "$home" && pwd -P)/leaked-by-a-test" "$top/../leaked-into-tmp"
done

((failures == 0)) && echo "isolated_run_test: all checks passed"
exit $((failures > 0))
