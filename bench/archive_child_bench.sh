#!/usr/bin/env bash
# What reading an ordinary branding file or package costs the archive's
# reading process, in processor time, next to its limits: on a quiet
# machine and beside CPU hogs on the same cores (a busy desktop at login).
#
# It builds its own inputs: a branding folder (manifest, two language
# files of some 200 KB, eight small PNGs, a photo-like PNG of 1000x997 of
# about 4 MB and a photo-like JPEG of 2400x1600 of about 3.3 MB), a photo
# set of about 7 MiB (three photo-like JPEGs up to 3000x2000 and a PNG),
# and the largest the caps admit with LZMA (three photo-like JPEGs of
# 4096x2048 of about 3.7 MB, two of them decoded to the 64 MiB all images
# may take, a photo-like PNG, 13 MB in all), each packed with 7z -m0=LZMA
# (solid and -ms=off), the default 7z a, -mx=9 and zip; the branding
# folder and a small one (manifest, language files, eight small PNGs)
# also with 7z BZip2 and PPMd and zip -Z bzip2; a 14-MiB tool binary
# (shared libraries of this machine) and the dearest package the
# repository admits (16 MiB of random bytes) packed with 7z -m0=LZMA and
# -m0=LZMA2. Each archive is opened
# ROUNDS times the branding loader's way, or the package repository's
# (tests/archive_open_tool), pinned to CORES: first alone, then while
# stress-ng --cpu LOAD keeps those cores busy. For each: how many opened,
# and the reading process's processor time (least, median, most).
# ARCHIVE... given are measured the branding way as well (hostile files).
#
#   bench/archive_child_bench.sh [--rounds N] [--cores A,B] [--load N]
#                                [--build DIR] [ARCHIVE...]
#
# Defaults: 5 rounds, cores 2,3, load 6, build/bench (scripts/bench.sh;
# the tool is built there first). Needs 7z, zip, ImageMagick's convert,
# stress-ng and taskset. What it writes goes to one folder under TMPDIR
# (or /tmp), removed when it ends, however it ends; the hogs it starts
# are stopped then too.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5 cores=2,3 load=6 build=build/bench
while (($#)); do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) break ;;
    esac
done
extra=("$@")
cmake --build "$build" --target archive_open_tool >/dev/null
tool=$(realpath "$build/tests/archive_open_tool")
source scripts/work_folder.sh
hogs=""
stop_all() {
    [[ -n $hogs ]] && { kill "$hogs" 2>/dev/null || true; wait "$hogs" 2>/dev/null || true; }
    remove_work_folder
}
trap stop_all EXIT

# ---- Inputs ----
photo_png() { # width height target
    convert -size "$1x$2" plasma:fractal -attenuate 3 +noise Gaussian -depth 8 -alpha set \
        -channel A -fx "0.5+0.5*rand()" +channel -define png:compression-level=9 "$3"
}
photo_jpeg() { # width height quality target
    convert -size "$1x$2" plasma:fractal -attenuate 0.4 +noise Gaussian -depth 8 \
        -quality "$3" "$4"
}
language() { # target
    python3 - "$1" <<'EOF'
import json, random, sys
random.seed(sys.argv[1])
words = ["remote", "session", "viewer", "sharer", "connect", "password", "window", "brand"]
texts = {f"key.{i}": " ".join(random.choice(words) for _ in range(8)) for i in range(3000)}
texts["wndMain.lblSourceId"] = "Brand ID"
json.dump(texts, open(sys.argv[1], "w"))
EOF
}
small_icons() { # folder
    local colours=(red green blue orange purple teal navy maroon) i=0
    for colour in "${colours[@]}"; do
        convert -size 64x64 "gradient:$colour-white" "$1/icon$i.png"
        i=$((i + 1))
    done
}
manifest() { # folder logo banner
    cat >"$1/manifest.json" <<EOF
{
  "icons": {"app_icon_icns": "icon0.png", "app_icon_tray_template": "icon1.png"},
  "images": {"logo_image": "$2", "left_banner_image": "$3", "right_banner_image": "icon2.png",
             "message_box_warning": "icon3.png", "message_box_info": "icon4.png",
             "message_box_error": "icon5.png", "message_box_question": "icon6.png",
             "logo_image_high_contrast": "icon7.png"},
  "colors": {"banner_brush": "#20A040"},
  "languages": {"en": "en.json", "de": "de.json"},
  "strings": {"appTitle": "Brand Assist"}
}
EOF
}
echo "making the inputs..." >&2
folder="$work/folder" photos="$work/photos" largest="$work/largest" small="$work/small"
tool_bin="$work/tool"
mkdir -p "$folder" "$photos" "$largest" "$small" "$tool_bin" "$work/packed"
small_icons "$folder"
language "$folder/en.json"
language "$folder/de.json"
photo_png 1000 997 "$folder/photo.png"
photo_jpeg 2400 1600 94 "$folder/photo.jpg"
manifest "$folder" photo.png photo.jpg
small_icons "$photos"
language "$photos/en.json"
language "$photos/de.json"
photo_jpeg 3000 2000 90 "$photos/a.jpg"
photo_jpeg 2400 1600 88 "$photos/b.jpg"
photo_jpeg 1600 1200 88 "$photos/c.jpg"
photo_png 800 600 "$photos/d.png"
manifest "$photos" a.jpg b.jpg
# The other two photos are named too: every image is decoded.
sed -i 's/"icon2.png"/"c.jpg"/; s/"icon7.png"/"d.png"/' "$photos/manifest.json"
small_icons "$largest"
language "$largest/en.json"
language "$largest/de.json"
for name in a b c; do
    convert -size 4096x2048 plasma:fractal -attenuate 0.4 +noise Gaussian -depth 8 -quality 88 \
        -sampling-factor 1x1 "$largest/$name.jpg"
done
photo_png 800 500 "$largest/d.png"
manifest "$largest" a.jpg b.jpg
sed -i 's/"icon2.png"/"c.jpg"/; s/"icon7.png"/"d.png"/' "$largest/manifest.json"
small_icons "$small"
language "$small/en.json"
language "$small/de.json"
manifest "$small" icon0.png icon1.png
# head ends the pipe early, on purpose.
{ find /usr/lib -name '*.so*' -type f -size +1M 2>/dev/null | sort | xargs cat 2>/dev/null |
    head -c $((14 * 1024 * 1024)) >"$tool_bin/tool.bin"; } || true

branding=() packages=()
ordinary=("lzma:-m0=LZMA" "lzma-ms-off:-m0=LZMA -ms=off" "7z-default:" "mx9:-mx=9" "zip:")
others=("bzip2:-m0=BZip2" "ppmd:-m0=PPMd" "zip-bzip2:-Z bzip2")
for set in folder photos largest small; do
    src="$work/$set"
    size=$(du -sb "$src" | cut -f1)
    packings=("${ordinary[@]}")
    [[ $set == folder ]] && packings+=("${others[@]}")
    [[ $set == small ]] && packings=("${others[@]}")
    for packing in "${packings[@]}"; do
        name=${packing%%:*} options=${packing#*:}
        if [[ $name == zip* ]]; then
            target="$work/packed/$set-$name.zip"
            # shellcheck disable=SC2086
            (cd "$src" && zip -qr $options "$target" .)
        else
            target="$work/packed/$set-$name.7z"
            # shellcheck disable=SC2086
            (cd "$src" && 7z a -bd $options "$target" . >/dev/null)
        fi
        branding+=("$target")
    done
    printf '%s: %d bytes unpacked\n' "$set" "$size"
done
head -c $((16 * 1024 * 1024 - 4096)) /dev/urandom >"$tool_bin/noise.bin"
for packing in LZMA LZMA2; do
    for entry in tool noise; do
        (cd "$tool_bin" && 7z a -bd "-m0=$packing" "$work/packed/$entry-$packing.7z" \
            "$entry.bin" >/dev/null)
        packages+=("$work/packed/$entry-$packing.7z")
    done
done

# ---- Runs ----
# One archive ROUNDS times: "opened/rounds least median most" in $result.
runs() { # way archive [entry]
    local times=() opened=0 line outcome child
    for ((i = 0; i < rounds; i++)); do
        mkdir -p "$work/run"
        line=$(cd "$work/run" && TMPDIR="$work/run" taskset -c "$cores" "$tool" "$@" 2>/dev/null |
            tail -n 1) || line="FAULT 0"
        rm -rf "$work/run"
        read -r outcome child <<<"$line"
        [[ $outcome == opened ]] && opened=$((opened + 1))
        times+=("${child:-0}")
    done
    result="$opened/$rounds $(printf '%s\n' "${times[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { printf "%5d %5d %5d", v[1], v[int((NR + 1) / 2)], v[NR] }')"
}

table() { # title
    printf '\n%s (reading process ms: least median most)\n' "$1"
    for archive in "${branding[@]}" "${extra[@]}"; do
        runs branding "$archive"
        printf '  branding %-28s %8s bytes  opened %s\n' "$(basename "$archive")" \
            "$(stat -c %s "$archive")" "$result"
    done
    for archive in "${packages[@]}"; do
        entry=$(basename "$archive" .7z)
        runs package "$archive" "${entry%-*}.bin"
        printf '  package  %-28s %8s bytes  opened %s\n' "$(basename "$archive")" \
            "$(stat -c %s "$archive")" "$result"
    done
}

printf 'limits: branding 8000 ms of processor time (both folders together), package 7000 ms\n'
table "quiet, pinned to cores $cores"
stress-ng --cpu "$load" --taskset "$cores" --quiet >/dev/null 2>&1 &
hogs=$!
sleep 1
table "beside stress-ng --cpu $load on cores $cores"
