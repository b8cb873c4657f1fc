#!/usr/bin/env bash
# Checks every include between our folders against the library graph that
# README.md draws ("Architecture"). Each line of the table names a folder and
# the folders its files may include from besides itself, bottom to top.
# tests/, bench/ and fuzz/ may include anything, and the test files of any
# folder (*_test.cpp, *_test.h, *_test_*.h) may also include tests/support,
# the test-only library. Lists each include that goes against the table and exits
# non-zero when there is one. A new library or edge is a new line or word here.
# Test files (*_test.cpp) may also include the test X server, tests/xvfb_test_support.h.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed='
utils:
primitives: utils
rtc: utils
core: utils primitives rtc
codec: core primitives utils
analytics: core rtc utils
rpc: rtc utils
srd: rtc utils
auth: core rtc srd utils
channel: auth core utils analytics
session: auth channel codec core rtc utils
directory: auth channel codec core session rpc rtc utils analytics
service: channel core session rtc utils
service/kiln: service directory rtc utils
service/views: service auth core directory session rtc utils
platform/linux/lib/shared: auth core utils
platform/linux/lib/sharer: channel codec core primitives utils
platform/linux/app: platform/linux/lib/shared platform/linux/lib/sharer directory session service service/kiln analytics auth channel codec core primitives rpc rtc srd utils
tests/support: utils
'

git ls-files --cached --others --exclude-standard '*.cpp' '*.h' |
    while read -r file; do if [[ -f $file ]]; then echo "$file"; fi; done |
    xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/' |
    ALLOWED="$allowed" awk '
    BEGIN {
        n = split(ENVIRON["ALLOWED"], rows, "\n")
        for (i = 1; i <= n; i++) {
            if (split(rows[i], part, ":") < 2) continue
            folders[part[1]] = 1
            m = split(part[2], uses, " ")
            for (j = 1; j <= m; j++) edge[part[1], uses[j]] = 1
        }
        folders["tests"] = 1
        folders["bench"] = 1
        folders["fuzz"] = 1
    }
    # The folder of a path: the longest folder of the table it lies in.
    function folder_of(path,    best, f) {
        best = ""
        for (f in folders)
            if (index(path, f "/") == 1 && length(f) > length(best)) best = f
        return best
    }
    {
        file = $0; sub(/:.*/, "", file)
        target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
        top = target; sub(/\/.*/, "", top)
        from = folder_of(file)
        to = folder_of(target)
        if (to == "" && system("test -d \"" top "\"") != 0) next   # not one of ours
        if (from == "tests" || from == "bench" || from == "fuzz" || (from != "" && from == to)) next
        if (to == "tests/support" && file ~ /_test(\.cpp|\.h|_[a-z_]+\.h)$/) next
        if (target == "tests/xvfb_test_support.h" && file ~ /_test\.cpp$/) next   # the test X server
        if (from == "" || to == "" || !edge[from, to]) {
            line = $0; sub(/:[[:space:]]*#.*/, "", line)
            if (from == "") { from = file; sub(/\/.*/, "", from); from = from " (no entry)" }
            printf "%s: %s -> %s not allowed (\"%s\")\n", line, from, (to == "" ? top : to), target
            bad++
        }
    }
    END {
        if (bad) {
            printf "%d include(s) go against the library graph (scripts/check_layers.sh)\n", bad
            exit 1
        }
    }'
