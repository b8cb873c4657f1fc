#!/usr/bin/env bash
# Runs the two-display session benchmark (bench/session_two_displays_bench.py)
# of a built quor-oru in folders of its own (tests/support/isolated_test.sh):
#   bench/session_two_displays_bench.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR defaults to build/bench (scripts/bench.sh configures it; build
# its quor-oru target). Options: --codec default|jpeg|gfwx, --label TEXT,
# --idle S, --scroll S, --keys N. Needs Xvfb, xdotool, ImageMagick and
# python3-xlib (scripts/deps.sh). Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
shift || true
app="$build/quor-oru"
[[ -x $app ]] || { echo "session_two_displays_bench.sh: build $app first" >&2; exit 1; }
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec tests/support/isolated_test.sh "$python" bench/session_two_displays_bench.py "$app" "$@"
