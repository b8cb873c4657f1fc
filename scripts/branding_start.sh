#!/usr/bin/env bash
# What a branding file costs the application's start: quor-oru is started
# on an Xvfb display of its own with each branding file given (as
# branding.zip or branding.7z of its data folder, by the file's extension;
# with --both of its system folder too) and once without one; for each run
# the wall time until its first window is mapped, the processor time of the
# application and the processes it waited for (the branding archives'
# reading processes) until it was ended once its window showed and its
# branding was applied or refused (at most 60 s), and its peak resident set
# size. A run fails when the first window takes more than 3 s longer than
# without branding, or the processor time passes the run without branding
# by more than the branding limit (8 s, both folders together) and 1 s.
# With --shot FOLDER a screenshot of the display (PNG) is kept there for
# each run, taken once the branding was applied or refused.
#
#   scripts/branding_start.sh [--both] [--shot FOLDER] [BUILD_DIR] [ARCHIVE...]
#
# BUILD_DIR defaults to build/bench (scripts/bench.sh); quor-oru is built
# there first. Everything the runs write goes to one folder under TMPDIR
# (or /tmp), removed when the script ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
both=0 shots=""
while (($#)); do
    case $1 in
    --both) both=1; shift ;;
    --shot) shots=$(realpath "$2"); shift 2 ;;
    *) break ;;
    esac
done
build=${1:-build/bench}
shift || true
cmake --build "$build" --target quor-oru >/dev/null
app=$(find "$build" -name quor-oru -type f -perm -u+x | head -n 1)
source scripts/work_folder.sh

# Xvfb picks a free display and names it once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
stop_xvfb() {
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    remove_work_folder
}
trap stop_xvfb EXIT
number=""
read -r -t 10 number <"$work/display" || true
[[ -n $number ]] || { echo "branding_start.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number

# One start: "seconds-to-window cpu-seconds peak-kB" in $result.
start() {
    local archive=$1 home="$work/home$RANDOM"
    mkdir -p "$home/data" "$home/system"
    if [[ -n "$archive" ]]; then
        ln -s "$(realpath "$archive")" "$home/data/branding.${archive##*.}"
        ((both)) && ln -s "$(realpath "$archive")" "$home/system/branding.${archive##*.}"
    fi
    local begin
    begin=$(date +%s.%N)
    WLOG_LEVEL=INFO HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QUOR_SYSTEM_DIR="$home/system" \
        QUOR_DATA_DIR="$home/data" /usr/bin/time -f '%U %S %M' -o "$home/time" "$app" \
        >/dev/null 2>&1 &
    local timer=$!
    local shown=none
    # The window search ends at its own deadline: 60 s.
    if timeout 60 xdotool search --sync --onlyvisible --name '.+' >/dev/null 2>&1; then
        shown=$(awk -v b="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - b }')
    fi
    # The branding is applied, or refused in every folder given, as the
    # log says (at INFO, set for the run): at most 60 s.
    if [[ -n "$archive" ]]; then
        local log="$home/data/logs/QuorOru.log" wanted=$((both + 1))
        for ((i = 0; i < 600; i++)); do
            grep -q "branding applied" "$log" 2>/dev/null && break
            (($(grep -c "could not be read whole\|valid manifest\|is not read\|bytes, more than" "$log" 2>/dev/null ||
                true) >= wanted)) && break
            sleep 0.1
        done
    fi
    if [[ -n $shots ]]; then
        mkdir -p "$shots"
        import -window root "$shots/$(basename "${archive:-none}").$RANDOM.png" 2>/dev/null || true
    fi
    # The application is the only child of time.
    pkill -TERM -P "$timer" || true
    wait "$timer" || true
    read -r user system peak <"$home/time" || true
    result="$shown $(awk -v u="${user:-0}" -v s="${system:-0}" 'BEGIN { printf "%.2f", u + s }') ${peak:-0}"
}

status=0
start ""
read -r base_shown base_cpu base_peak <<<"$result"
printf '%-36s window %6s s  cpu %5s s  peak %7d kB\n' "(no branding)" "$base_shown" "$base_cpu" \
    "$base_peak"
for archive in "$@"; do
    start "$archive"
    read -r shown cpu peak <<<"$result"
    verdict=ok
    if [[ "$shown" == none ]] ||
        awk -v s="$shown" -v b="$base_shown" -v c="$cpu" -v bc="$base_cpu" \
            'BEGIN { exit !(s > b + 3 || c > bc + 9) }'; then
        verdict=FAIL
        status=1
    fi
    printf '%-36s window %6s s  cpu %5s s  peak %7d kB  %s\n' "$(basename "$archive")" "$shown" \
        "$cpu" "$peak" "$verdict"
done
exit $status
