#!/usr/bin/env bash
# Runs one test command in folders of its own: a fresh folder under TMPDIR
# (or /tmp) holds the test's HOME, XDG folders, TMPDIR and ipc folder, and is
# removed when the test ends. CTest runs every test through this script
# (cmake/OruTargets.cmake), so no test reads or writes the user's real
# folders, and two checkouts can run their suites at once.
#
#   isolated_test.sh [--netns] COMMAND [ARGS...]
#
# --netns runs the command in a new user and network namespace with its
# loopback up, for tests that need a fixed port on 127.0.0.1.
#
# After the test, every path of ORU_TEST_GUARD (one a line; by default the
# ipc, system and user folders of the application) that did not exist
# before and exists now fails the test, naming the path: a test wrote
# outside its own folders. ORU_KEEP_TEST_DIRS=1 keeps the test's folder.
#
# The application's own folders are the test's too, whatever the caller
# set: QUOR_DATA_DIR and QUOR_DOWNLOAD_DIR are unset, so that they default
# to folders in the test's HOME and XDG folders, and QUOR_SYSTEM_DIR names
# an empty folder of the test's.
#
# Whatever the test leaves running when it ends (a helper process of a test
# that crashed, a daemon that went to the background) is ended: the script
# makes itself the subreaper of the test's processes (prctl
# PR_SET_CHILD_SUBREAPER, through perl, which then runs the script again),
# so that processes orphaned below it stay its descendants, and ends them
# all after the test with SIGTERM and, when they have not gone within 5 s,
# SIGKILL, naming them.
#
# Run as root inside tests/support/isolated_run.sh (ORU_TEST_GIDS names the
# run's folder of group ids), the test runs with a group id of its own, the
# next free one of the run's block after ORU_TEST_GID_BASE, its name
# (ORU_TEST_NAME, set by cmake/OruTargets.cmake, or the command) kept in
# ORU_TEST_GIDS/<n>/name: whatever the test makes outside its folders
# carries that id, and the run's check for leftovers names the test.
#
# ORU_TEST_TIMEOUT (seconds, CTest's time-out of the test; set by
# cmake/OruTargets.cmake) arms a watchdog: a test still running shortly
# before that time-out gets the stacks of every thread of each of its
# processes printed (gdb; Python programs also print their own tracebacks),
# and is then ended, so that the log of a hung run says where it hung.
set -u

# Processes orphaned below the script come to it rather than to init; the
# setting holds across exec. Once (ORU_ISOLATED_SUBREAPER); where perl
# cannot set it, the script runs on without it.
if [[ -z ${ORU_ISOLATED_SUBREAPER-} ]] && command -v perl >/dev/null; then
    export ORU_ISOLATED_SUBREAPER=1
    # PR_SET_CHILD_SUBREAPER is 36.
    exec perl -e 'eval { require "syscall.ph"; syscall(SYS_prctl(), 36, 1, 0, 0, 0) };
        exec "/bin/bash", @ARGV or die "bash: $!"' "$0" "$@"
fi
unset ORU_ISOLATED_SUBREAPER

netns=0
if [[ ${1-} == --netns ]]; then
    netns=1
    shift
fi
if (($# == 0)); then
    echo "usage: isolated_test.sh [--netns] COMMAND [ARGS...]" >&2
    exit 2
fi

if [[ -n ${ORU_TEST_GUARD-} ]]; then
    mapfile -t guarded <<<"$ORU_TEST_GUARD"
else
    guarded=(/run/quor /etc/quor "$HOME/.config/Quor" "$HOME/.quor")
fi
declare -A present=()
for path in "${guarded[@]}"; do
    [[ -z $path ]] && continue
    [[ -e $path || -L $path ]] && present[$path]=1
done

base=${TMPDIR:-/tmp}
root=$(mktemp -d "$base/i.XXXXXX") || exit 1
mkdir -p "$root"/{home,config,cache,data,state,run,tmp,ipc,system} || exit 1
# Like / and /tmp, the folder and its TMPDIR can be crossed by the second
# user some tests drop to; the runtime folder is the user's alone.
chmod 755 "$root"
chmod 1777 "$root/tmp"
chmod 700 "$root/run"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_DATA_HOME="$root/data"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/run"
export TMPDIR="$root/tmp"
export QUOR_IPC_DIR="$root/ipc"
unset QUOR_DATA_DIR QUOR_DOWNLOAD_DIR
export QUOR_SYSTEM_DIR="$root/system"
# A desktop session's bus and keyring belong to the user, not to the test.
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The test's own group id (see above): the first number of the run's block
# whose folder this script makes, at most 9999 of them.
as_test=()
if [[ -n ${ORU_TEST_GIDS-} && ${ORU_TEST_GID_BASE-} =~ ^[0-9]+$ ]] && ((EUID == 0)) &&
    command -v setpriv >/dev/null; then
    for ((index = 1; index < 10000; index++)); do
        if mkdir "$ORU_TEST_GIDS/$index" 2>/dev/null; then
            echo "${ORU_TEST_NAME:-$*}" >"$ORU_TEST_GIDS/$index/name"
            as_test=(setpriv --regid $((ORU_TEST_GID_BASE + index)) --keep-groups)
            break
        fi
    done
fi

# Python programs print the traceback of every thread on SIGABRT.
export PYTHONFAULTHANDLER=1

# The processes below top, children before grandchildren, leaving out the
# subtree of skip (the watchdog, whose own helpers come and go) and the
# function's own (it runs in a subshell, with ps below it).
descendants() {
    local top=$1 skip=$2 pid parent
    local -A children=()
    while read -r pid parent; do
        children[$parent]+=" $pid"
    done < <(ps -e -o pid=,ppid=)
    local -a queue=("$top")
    while ((${#queue[@]})); do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        for child in ${children[$pid]-}; do
            [[ $child == "$skip" || $child == "$BASHPID" ]] && continue
            echo "$child"
            queue+=("$child")
        done
    done
}

# Prints the stacks of the test's processes (not the watchdog's own), then
# ends them.
dump_and_end() {
    local top=$1 watchdog=$2 pid
    local -a pids=() pythons=()
    mapfile -t pids < <(descendants "$top" "$watchdog")
    echo "isolated_test.sh: the test still runs $after s after its start, near its time-out of ${ORU_TEST_TIMEOUT} s; the stacks of its ${#pids[@]} processes follow" >&2
    ps -o pid,ppid,stat,etime,args -p "$(IFS=,; echo "${pids[*]}")" >&2 2>/dev/null
    # All at once: attaching to a large sanitized program takes a while.
    for pid in "${pids[@]}"; do
        timeout 60 gdb -p "$pid" -batch -nx -ex 'set pagination off' \
            -ex 'thread apply all bt' >"$root/stack.$pid" 2>&1 </dev/null &
    done
    wait
    for pid in "${pids[@]}"; do
        echo "---- stacks of process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
        grep -E '^(Thread|#)' "$root/stack.$pid" >&2
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == python* ]] && pythons+=("$pid")
    done
    ((${#pythons[@]})) && kill -ABRT "${pythons[@]}" 2>/dev/null && sleep 2
    kill -KILL "${pids[@]}" 2>/dev/null
}

watchdog=
if [[ ${ORU_TEST_TIMEOUT-} =~ ^[0-9]+$ ]] && command -v gdb >/dev/null; then
    # A minute before the time-out (a quarter of it when shorter), for the
    # stacks to be printed before CTest kills the test.
    after=$((ORU_TEST_TIMEOUT > 240 ? ORU_TEST_TIMEOUT - 60 : ORU_TEST_TIMEOUT * 3 / 4))
    top=$$
    (
        trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
        sleep "$after" </dev/null >/dev/null 2>&1 &
        sleeper=$!
        wait "$sleeper"
        dump_and_end "$top" "$BASHPID"
    ) &
    watchdog=$!
fi

# In the foreground: a background job of a script would start with SIGINT
# and SIGQUIT ignored, and pass that on to every process the test starts.
if ((netns)); then
    "${as_test[@]}" unshare -rn /bin/sh -c 'PATH="$PATH:/usr/sbin:/sbin"; ip link set lo up && exec "$@"' \
        isolated "$@"
else
    "${as_test[@]}" "$@"
fi
status=$?
if [[ -n $watchdog ]]; then
    kill "$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
fi

# Whether a process runs (it is there and not a zombie waiting to be reaped).
running() {
    local state
    state=$(sed -n 's/^.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
    [[ -n $state && $state != Z ]]
}

# What the test left running: ended, first asked, then killed. Bounded: at
# most 50 looks 0.1 s apart.
mapfile -t left < <(descendants "$$" "")
alive=()
for pid in "${left[@]}"; do
    running "$pid" && alive+=("$pid")
done
if ((${#alive[@]})); then
    # Named only when still there (one may end by itself meanwhile).
    listing=$(ps -o pid=,ppid=,etime=,args= -p "$(IFS=,; echo "${alive[*]}")" 2>/dev/null)
    if [[ -n $listing ]]; then
        echo "isolated_test.sh: the test left these processes running (pid, parent, time, command); they are ended:" >&2
        echo "$listing" >&2
    fi
    kill -TERM "${alive[@]}" 2>/dev/null
    for ((look = 0; look < 50; look++)); do
        remaining=()
        for pid in "${alive[@]}"; do
            running "$pid" && remaining+=("$pid")
        done
        ((${#remaining[@]} == 0)) && break
        sleep 0.1
    done
    ((${#remaining[@]})) && kill -KILL "${remaining[@]}" 2>/dev/null
fi

for path in "${guarded[@]}"; do
    [[ -z $path ]] && continue
    if [[ -e $path || -L $path ]] && [[ -z ${present[$path]-} ]]; then
        echo "isolated_test.sh: $path appeared while this test ran: it wrote outside its own folders" >&2
        status=1
    fi
done

if [[ ${ORU_KEEP_TEST_DIRS-} != 1 ]]; then
    chmod -R u+rwX "$root" 2>/dev/null
    rm -rf "$root"
fi
exit "$status"
