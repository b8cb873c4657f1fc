#!/usr/bin/env bash
# Runs CTest in a build folder the way scripts/test.sh runs the whole suite:
# with an empty HOME, XDG folders and TMPDIR of the run's own, the user's
# real folders and the shared ones compared before and after. Anything a
# test left there fails the run, named with the test that made it where
# that is known. Exits with CTest's status, or 1 for leftovers.
#
#   isolated_run.sh BUILD [CTEST ARGS...]
#
# Every test also runs in folders of its own (tests/support/isolated_test.sh),
# which fails the test itself when one of the paths of ORU_TEST_GUARD
# appears while it runs.
#
# What counts as a leftover: run as root, each test runs with a group id of
# its own (isolated_test.sh takes one of the run's block, ORU_TEST_GIDS), and
# CTest with the first of the block: a file or folder has the group of the
# process that made it, so only what this run made is judged, not what other
# programs on the machine make meanwhile (another checkout's run, the
# archive tools), and each one found names its test. An X server a test
# killed leaves its lock file and socket, which count too. The checkout
# (with its build folder, where CTest keeps its own files and tests their
# output) is never judged, wherever it lies: under HOME or /tmp as well.
# Run as another user, only new names are judged: new entries at the top of
# HOME and of its .config, .cache and .local/share, and names our programs
# and tests use in the shared folders.
set -euo pipefail
if (($# < 1)); then
    echo "usage: isolated_run.sh BUILD [CTEST ARGS...]" >&2
    exit 2
fi
# find reports real paths, with no symbolic link in them: every path
# compared with what it reports is the real one, so that a checkout, build
# folder or home folder reached through a link is still recognised.
build=$(cd "$1" && pwd -P)
shift
root=$(cd "$(dirname "$0")/../.." && pwd -P)

real_home=$HOME
home_real=$(cd "$real_home" && pwd -P)
guard=(
    /run/quor /etc/quor /usr/local/bin/quor-oru
    "$real_home/.config/Quor" "$real_home/.quor" "$real_home/Downloads"
    "$real_home/.config/autostart" "$real_home/.config/mimeapps.list"
    "$real_home/.local/share/applications/quor-oru.desktop" "$real_home/.local/share/keyrings"
    "$real_home/.cache/mesa_shader_cache" "$real_home/.cache/qtshadercache-x86_64-little_endian-lp64"
)
export ORU_TEST_GUARD
ORU_TEST_GUARD=$(printf '%s\n' "${guard[@]}")
shared=()
for dir in /run /etc /usr/local/bin /tmp /var/tmp; do
    [[ -d $dir ]] && shared+=("$(cd "$dir" && pwd -P)")
done
searched=("$home_real" "${shared[@]}")

# The run's block of group ids: 10000 of them, the first CTest's, one for
# each test after it (isolated_test.sh), chosen by this script's pid so that
# two runs at once have blocks of their own.
gid_base=
if ((EUID == 0)) && command -v setpriv >/dev/null; then
    gid_base=$((1900000000 + ($$ % 100000) * 10000))
fi

# The checkout and the build folder are never judged; where the checkout
# holds a searched folder (a checkout that is HOME itself), only its build
# folder is left out.
kept=$root
for dir in "${searched[@]}"; do
    if [[ $dir == "$root" || $dir == "$root"/* ]]; then
        kept=$build
    fi
done

# The run's folder lies in /tmp, which every user can cross (some tests drop
# to a second user), and goes when the run ends. Its name is short: the
# tests' ipc endpoints are socket files below it, whose paths may hold at
# most 107 bytes.
test_root=$(mktemp -d /tmp/qt.XXXXXX)
# find -path takes a pattern: these folders' names match only themselves.
pattern() { sed 's/[][*?\\]/\\&/g' <<<"$1"; }
left_out=(-path "$(pattern "$kept")" -o -path "$(pattern "$build")"
    -o -path "$(pattern "$(cd "$test_root" && pwd -P)")")
trap 'chmod -R u+rwX "$test_root" 2>/dev/null || true; rm -rf "$test_root"' EXIT
chmod 755 "$test_root"
mkdir -p "$test_root"/{home,config,cache,data,state,run,tmp,gids}
chmod 1777 "$test_root/tmp"
chmod 700 "$test_root/run"

snapshot() {
    local dir
    if [[ -n $gid_base ]]; then
        # Everything the run made, at any depth, wherever a test could
        # write: only it has the block's group ids. Each with its group id.
        find "${searched[@]}" -xdev \( "${left_out[@]}" \) -prune -o \
            -gid +$((gid_base - 1)) -gid -$((gid_base + 10000)) -printf '%G %p\n' 2>/dev/null
        return 0
    fi
    for dir in "$home_real" "$home_real/.config" "$home_real/.cache" "$home_real/.local/share"; do
        [[ -d $dir ]] && find "$dir" -mindepth 1 -maxdepth 1 ! \( "${left_out[@]}" \) \
            -printf '%p\n' 2>/dev/null
    done
    # The shared folders also hold what other programs make meanwhile: only
    # the names our programs and tests use are judged.
    find "${shared[@]}" -mindepth 1 -maxdepth 1 \( -name 'oru*' -o -iname 'quor*' \
        -o -name 'sigil_peer_*' \) ! \( "${left_out[@]}" \) -printf '%p\n' 2>/dev/null
    return 0
}
if [[ -e /run/quor ]]; then
    echo "isolated_run.sh: /run/quor exists; the tests do not use it (each has its own ipc folder)"
fi
# A home folder inside another searched folder (under /tmp) is found
# twice: each path counts once.
before=$(snapshot | sort -u)

status=0
as_run=()
if [[ -n $gid_base ]]; then
    as_run=(setpriv --regid "$gid_base" --keep-groups)
    export ORU_TEST_GIDS="$test_root/gids" ORU_TEST_GID_BASE=$gid_base
fi
HOME="$test_root/home" XDG_CONFIG_HOME="$test_root/config" XDG_CACHE_HOME="$test_root/cache" \
    XDG_DATA_HOME="$test_root/data" XDG_STATE_HOME="$test_root/state" \
    XDG_RUNTIME_DIR="$test_root/run" TMPDIR="$test_root/tmp" \
    "${as_run[@]}" ctest --test-dir "$build" "$@" || status=$?
after=$(snapshot | sort -u)
leaks=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
if [[ -n $leaks ]]; then
    echo "isolated_run.sh: the tests left these outside their own folders:" >&2
    while read -r line; do
        if [[ -z $gid_base ]]; then
            echo "  $line" >&2
            continue
        fi
        gid=${line%% *}
        path=${line#* }
        index=$((gid - gid_base))
        if ((index == 0)); then
            who="CTest or the isolating script, outside any test"
        elif [[ -s $test_root/gids/$index/name ]]; then
            who="test $(<"$test_root/gids/$index/name")"
        else
            who="an unknown process of the run (group id $gid)"
        fi
        echo "  $path (made by $who)" >&2
    done <<<"$leaks"
    status=1
fi
exit "$status"
