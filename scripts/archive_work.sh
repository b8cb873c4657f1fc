#!/usr/bin/env bash
# What opening an archive costs every process that takes part, the way
# each of its users opens it (tests/archive_open_tool.cpp): the branding
# loader (the archive as branding.zip or branding.7z) and the package
# repository (its unpack bound, then one entry extracted to a file). For
# each archive given (default: the inputs of fuzz/crashes/archive/) and each
# way: the processor time of the tool and the processes it waited for (the
# probe of a 7z archive), their peak resident set size and what that is
# above the tool's own (a run on a missing file), and whether it opened. A
# run fails on an allocation request above 256 MiB (the sanitizer's
# allocation cap makes it a fault), on more than 2 s of processor time, or
# on a peak more than 64 MB above the tool's own (the branding way: and
# twice the 64 MiB its images may take decoded, which the tool holds as
# pixmaps while it reads them from the reading process's records).
#
#   scripts/archive_work.sh [BUILD_DIR] [ARCHIVE...]
#
# BUILD_DIR defaults to build/asan (configured as scripts/test.sh does, with
# tests); the tool is built there first. Everything the runs write goes to
# one folder under TMPDIR (or /tmp), the tool's TMPDIR, removed when the
# script ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
shift || true
archives=("$@")
if ((${#archives[@]} == 0)); then
    archives=(fuzz/crashes/archive/*.7z fuzz/crashes/archive/*.zip)
fi
cmake --build "$build" --target archive_open_tool >/dev/null
tool="$build/tests/archive_open_tool"
export ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0:detect_leaks=1

source scripts/work_folder.sh
report="$work/time"

# Processor seconds and peak RSS in kB of one run, its output in $outcome.
measure() {
    outcome=$(TMPDIR="$work" /usr/bin/time -f '%U %S %M' -o "$report" "$tool" "$@" 2>/dev/null |
        tail -n 1) || outcome="FAULT"
    # A run that fails has its status line first.
    read -r user system peak < <(tail -n 1 "$report")
    seconds=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

status=0
for way in branding package; do
    measure "$way" /nonexistent/archive.7z
    base=$peak
    allowed=$((64 * 1000))
    [[ "$way" == branding ]] && allowed=$((allowed + 2 * 64 * 1024))
    printf '%s: the tool alone: peak %d kB\n' "$way" "$base"
    for archive in "${archives[@]}"; do
        measure "$way" "$archive"
        verdict=ok
        if [[ "$outcome" == FAULT* ]] || ((peak - base > allowed)) ||
            awk -v s="$seconds" 'BEGIN { exit !(s > 2) }'; then
            verdict=FAIL
            status=1
        fi
        printf '  %-36s %-8s %6s s  peak %7d kB (+%d)  %s\n' "$(basename "$archive")" \
            "$outcome" "$seconds" "$peak" "$((peak - base))" "$verdict"
    done
done
exit $status
