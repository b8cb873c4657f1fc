#!/usr/bin/env bash
# What opening an archive costs every process that takes part, the way
# each of its users opens it (tests/archive_open_tool.cpp): the branding
# loader (the archive as branding.zip or branding.7z) and, when an entry
# is named, the package repository (its unpack bound, then that entry
# extracted to a file). For each archive given (default: the inputs of
# fuzz/crashes/archive/) and each way: whether it was opened or refused,
# the processor time of its reading process, the processor time of the
# tool and the processes it waited for, their peak resident set size and
# what that is above the tool's own (a run on a missing file). A run fails
# on an allocation request above 256 MiB (the sanitizer's allocation cap
# makes it a fault), on a reading process that took more than its
# processor limit (8 s for branding, 7 s for a package, three times that
# in a sanitized build), or on a peak more than 64 MB above the tool's own
# (the branding way: and twice the 64 MiB its images may take decoded,
# which the tool holds as pixmaps while it reads them from the reading
# process's records); "within limits" otherwise, opened or refused.
#
#   scripts/archive_work.sh [--entry NAME] [BUILD_DIR] [ARCHIVE...]
#
# --entry NAME also opens each archive the package repository's way and
# extracts NAME from it. BUILD_DIR defaults to build/asan (configured as
# scripts/test.sh does, with tests); the tool is built there first.
# Everything the runs write goes to one folder under TMPDIR (or /tmp), the
# tool's TMPDIR, removed when the script ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
entry=""
if [[ ${1:-} == --entry ]]; then
    entry=${2:?--entry needs the name of the entry to extract}
    shift 2
fi
build=${1:-build/asan}
shift || true
archives=("$@")
if ((${#archives[@]} == 0)); then
    archives=(fuzz/crashes/archive/*.7z fuzz/crashes/archive/*.zip)
fi
cmake --build "$build" --target archive_open_tool >/dev/null
tool="$build/tests/archive_open_tool"
export ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0:detect_leaks=1
# A sanitized build gives its reading processes three times the time.
factor=1
grep -q 'ORU_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && factor=3

source scripts/work_folder.sh
report="$work/time"

# Processor seconds and peak RSS in kB of one run; its outcome ("opened",
# "refused" or "FAULT") and its reading process's milliseconds in
# $outcome and $child.
measure() {
    local line
    line=$(TMPDIR="$work" /usr/bin/time -f '%U %S %M' -o "$report" "$tool" "$@" 2>/dev/null |
        tail -n 1) || line="FAULT 0"
    read -r outcome child <<<"$line"
    child=${child:-0}
    # A run that fails has its status line first.
    read -r user system peak < <(tail -n 1 "$report")
    seconds=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

ways=(branding)
[[ -n $entry ]] && ways+=(package)
status=0
for way in "${ways[@]}"; do
    extra=()
    [[ $way == package ]] && extra=("$entry")
    measure "$way" /nonexistent/archive.7z "${extra[@]}"
    base=$peak
    allowed=$((64 * 1000))
    limit=$((7000 * factor))
    if [[ "$way" == branding ]]; then
        allowed=$((allowed + 2 * 64 * 1024))
        limit=$((8000 * factor))
    fi
    printf '%s: the tool alone: peak %d kB; reading process limit %d ms\n' "$way" "$base" "$limit"
    for archive in "${archives[@]}"; do
        measure "$way" "$archive" "${extra[@]}"
        verdict="within limits"
        if [[ "$outcome" == FAULT* ]] || ((peak - base > allowed)) || ((child > limit)); then
            verdict=FAIL
            status=1
        fi
        printf '  %-36s %-8s child %5d ms  all %6s s  peak %7d kB (+%d)  %s\n' \
            "$(basename "$archive")" "$outcome" "$child" "$seconds" "$peak" "$((peak - base))" \
            "$verdict"
    done
done
exit $status
