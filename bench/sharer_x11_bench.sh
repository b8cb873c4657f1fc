#!/usr/bin/env bash
# Runs the X11 back end's benchmark (sharer_x11_bench) under an Xvfb of
# 1920 x 1080 that this script starts on a free display and ends by its PID.
#   bench/sharer_x11_bench.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR defaults to build/bench (scripts/bench.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
shift || true
binary="$build/bench/sharer_x11_bench"
[[ -x $binary ]] || { echo "sharer_x11_bench.sh: build $binary first" >&2; exit 1; }

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -br -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
number=""
read -r -t 10 number <"$fifo" || true
[[ -n $number ]] || { echo "sharer_x11_bench.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$number" "$binary" "$@"
