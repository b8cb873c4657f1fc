#!/usr/bin/env bash
# What opening a zip archive costs the process that opens it the branding
# loader's way (tests/zip_open_tool.cpp): for each archive given (default:
# the zip inputs of fuzz/crashes/archive/), its peak resident set size from
# /usr/bin/time, what that is above the tool's own (the peak of a run on a
# missing file: under the sanitizers that alone is about 80 MB), its
# processor time (user and system), and whether it opened. A run fails on
# an allocation request above 256 MiB (the sanitizer's allocation cap makes
# it a fault), on a peak more than 64 MB above the tool's own, or on more
# than 2 s of processor time.
#
#   scripts/zip_memory.sh [BUILD_DIR] [ARCHIVE...]
#
# BUILD_DIR defaults to build/asan (configured as scripts/test.sh does, with
# tests); the tool is built there first. The one file the runs write goes to
# a folder under TMPDIR (or /tmp), removed when the script ends, however it
# ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
shift || true
archives=("$@")
if ((${#archives[@]} == 0)); then
    archives=(fuzz/crashes/archive/*.zip)
fi
cmake --build "$build" --target zip_open_tool >/dev/null
tool="$build/tests/zip_open_tool"
export ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0:detect_leaks=1

source scripts/work_folder.sh
report="$work/time"

# Peak RSS in kB of one run, its processor time in hundredths of a second
# in $cpu, its output in $outcome.
measure() {
    outcome=$(TMPDIR="$work" /usr/bin/time -v -o "$report" "$tool" "$1" 2>/dev/null) ||
        outcome="FAULT"
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {sum += $2} END {printf "%d", sum * 100}' \
        "$report")
}

measure /nonexistent/archive.zip
base=$peak
printf 'the tool alone: peak %d kB\n' "$base"
status=0
for archive in "${archives[@]}"; do
    measure "$archive"
    verdict=ok
    if [[ "$outcome" == FAULT* ]] || ((peak - base > 64 * 1000)) || ((cpu > 200)); then
        verdict=FAIL
        status=1
    fi
    printf '%-36s %-14s peak %7d kB (+%d)  cpu %d.%02d s  %s\n' "$(basename "$archive")" \
        "$outcome" "$peak" "$((peak - base))" "$((cpu / 100))" "$((cpu % 100))" "$verdict"
done
exit $status
