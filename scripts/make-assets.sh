#!/usr/bin/env bash
# Makes the interface's binary assets from our own drawings in scripts/assets/ and holds each one
# to its size budget:
#
#   web/src/assets/lumarth-mark.png        the brand mark (from lumarth-mark.svg)
#   packaging/icons/32x32.png              application icons (from lumarth-icon-small.svg and
#   packaging/icons/128x128.png             lumarth-icon.svg)
#   packaging/icons/128x128@2x.png
#   packaging/icons/icon.ico
#   web/public/login-film.webm             the 20-second sign-in film (film-scene.html drawn frame
#   web/public/login-film-poster.webp       by frame in headless chromium) and its poster
#
# A developer runs this after changing a drawing and commits the outputs; the build and CI never
# run it, so they never need these tools. Every run paints the same pictures.
#
# Needs (Debian): librsvg2-bin, webp, icoutils, ffmpeg, chromium; node with the web interface's
# development dependencies installed (playwright-core, `npm ci` in web/).
#
# Usage: scripts/make-assets.sh [mark] [icons] [film]   (default: all three)
#        scripts/make-assets.sh --check                  (only check the committed outputs)
set -euo pipefail
cd "$(dirname "$0")/.."

SRC=scripts/assets
MARK=web/src/assets/lumarth-mark.png
ICONS=packaging/icons
FILM=web/public/login-film.webm
POSTER=web/public/login-film-poster.webp

FPS=24
POSTER_AT=17 # seconds: the fixed graph, which is also what the still sign-in screen stands for

# Size budgets in bytes.
MARK_MAX=$((20 * 1024))
ICON_MAX=$((40 * 1024))
FILM_MAX=$((1536 * 1024))
POSTER_MAX=$((80 * 1024))

fail() {
    echo "make-assets: $*" >&2
    exit 1
}

need() {
    local tool=$1 package=$2
    command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install $package)"
}

# Width, height and colour type of a PNG, read from its header.
png_info() {
    local bytes
    bytes=$(od -An -tu1 -j16 -N10 "$1" | tr -s ' \n' ' ')
    read -r w1 w2 w3 w4 h1 h2 h3 h4 _depth colour <<<"$bytes"
    echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4)) $(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4)) $colour"
}

check_budget() {
    local file=$1 max=$2 size
    [[ -f $file ]] || fail "$file is missing"
    size=$(stat -c %s "$file")
    ((size <= max)) || fail "$file is $size bytes, over its budget of $max"
    printf '  %-36s %8d bytes (budget %d)\n' "$file" "$size" "$max"
}

check_png() {
    local file=$1 width=$2 height=$3 max=$4 info
    check_budget "$file" "$max"
    info=$(png_info "$file")
    # Colour type 6 is 8-bit RGBA.
    [[ $info == "$width $height 6" ]] || fail "$file is not a ${width}x${height} RGBA PNG ($info)"
}

check_all() {
    echo "Checking budgets:"
    check_png "$MARK" 176 176 "$MARK_MAX"
    check_png "$ICONS/32x32.png" 32 32 "$ICON_MAX"
    check_png "$ICONS/128x128.png" 128 128 "$ICON_MAX"
    check_png "$ICONS/128x128@2x.png" 256 256 "$ICON_MAX"
    check_budget "$ICONS/icon.ico" "$ICON_MAX"
    check_budget "$FILM" "$FILM_MAX"
    check_budget "$POSTER" "$POSTER_MAX"
    if command -v ffprobe >/dev/null; then
        local probe
        probe=$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:format=duration \
            -of default=noprint_wrappers=1 "$FILM" | tr '\n' ' ')
        [[ $probe == *"codec_name=vp9"* && $probe == *"width=1280"* && $probe == *"height=800"* ]] ||
            fail "$FILM is not 1280x800 VP9 ($probe)"
        [[ $probe != *"codec_type=audio"* ]] || fail "$FILM has an audio track"
        echo "  film: $probe"
    fi
}

render_svg() {
    local svg=$1 size=$2 out=$3
    rsvg-convert --format png --width "$size" --height "$size" "$svg" --output "$out"
}

make_mark() {
    need rsvg-convert librsvg2-bin
    mkdir -p "$(dirname "$MARK")"
    # 176 px is four times the largest size the interface shows it at (44 px).
    render_svg "$SRC/lumarth-mark.svg" 176 "$MARK"
}

make_icons() {
    need rsvg-convert librsvg2-bin
    need icotool icoutils
    mkdir -p "$ICONS"
    # Small sizes come from the heavier drawing; they are hinted for 16 to 48 pixels.
    render_svg "$SRC/lumarth-icon-small.svg" 32 "$ICONS/32x32.png"
    render_svg "$SRC/lumarth-icon.svg" 128 "$ICONS/128x128.png"
    render_svg "$SRC/lumarth-icon.svg" 256 "$ICONS/128x128@2x.png"

    local s
    for s in 16 24 48; do
        render_svg "$SRC/lumarth-icon-small.svg" "$s" "$WORK/icon-$s.png"
    done
    # 16 to 32 as classic bitmaps for old readers, 48 and 256 as embedded PNG to stay small.
    icotool --create --output "$ICONS/icon.ico" \
        "$WORK/icon-16.png" "$WORK/icon-24.png" "$ICONS/32x32.png" \
        --raw="$WORK/icon-48.png" --raw="$ICONS/128x128@2x.png"
}

make_film() {
    need node nodejs
    need ffmpeg ffmpeg
    need cwebp webp
    [[ -x ${CHROMIUM:-/usr/bin/chromium} ]] || fail "chromium is missing (apt-get install chromium)"
    [[ -d web/node_modules/playwright-core ]] || fail "web/node_modules/playwright-core is missing (npm ci in web/)"
    [[ $(ffmpeg -hide_banner -encoders 2>/dev/null) == *libvpx-vp9* ]] || fail "ffmpeg has no libvpx-vp9 encoder"

    local frames=$WORK/frames
    echo "Rendering film frames..."
    node "$SRC/render-film.mjs" "$frames" --fps "$FPS" --poster-at "$POSTER_AT"

    # Two-pass constrained quality: the scene is dark and mostly still, so the quality target
    # rules and the bit-rate cap only guards the budget.
    echo "Encoding the film..."
    local common=(
        -hide_banner -v error -y
        -framerate "$FPS" -i "$frames/frame-%04d.png"
        -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
        -c:v libvpx-vp9 -crf 30 -b:v 520k -maxrate 700k -bufsize 1400k
        -deadline good -cpu-used 1 -row-mt 1 -tile-columns 1 -threads 4
        -g 240 -auto-alt-ref 1 -lag-in-frames 25
        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv
        -an -passlogfile "$WORK/vp9"
    )
    ffmpeg "${common[@]}" -pass 1 -f null /dev/null
    mkdir -p "$(dirname "$FILM")"
    ffmpeg "${common[@]}" -pass 2 -map_metadata -1 -fflags +bitexact -flags:v +bitexact "$FILM"

    cwebp -quiet -q 82 -m 6 -metadata none "$frames/poster.png" -o "$POSTER"
}

WORK=""
cleanup() { [[ -z $WORK ]] || rm -rf "$WORK"; }
trap cleanup EXIT

if [[ ${1:-} == --check ]]; then
    check_all
    exit 0
fi

targets=("$@")
((${#targets[@]})) || targets=(mark icons film)
WORK=$(mktemp -d)
for target in "${targets[@]}"; do
    case $target in
        mark) make_mark ;;
        icons) make_icons ;;
        film) make_film ;;
        *) fail "unknown target $target (mark, icons, film)" ;;
    esac
done
check_all
