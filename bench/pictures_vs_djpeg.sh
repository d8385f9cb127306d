#!/usr/bin/env bash
# The picture check without text recognition (post_analyze's work) against its floor, a plain
# decode of the same 12-megapixel JPEG by djpeg, in alternated pairs: each check runs once in a
# fresh process (so that no earlier check's state is counted), timed inside it; djpeg is timed as
# a process. Prints the medians and their ratio (goal: at most 5, as the check reads the whole
# picture for QR codes at full size, a pass that alone takes about twice the decode). BENCH names
# the benchmark binary (default build/bench/pictures_bench; another build's binary measures that
# build), PAIRS the number of pairs, PICTURE a JPEG to use instead of the drawn photo. Needs djpeg
# (libjpeg-turbo-progs) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH:-build/bench/pictures_bench}
[[ -x $bench ]] || { echo "build first: make build" >&2; exit 1; }
command -v djpeg >/dev/null || { echo "djpeg missing: apt-get install libjpeg-turbo-progs" >&2; exit 1; }
pairs=${PAIRS:-9}
work=$(mktemp -d /tmp/lumarth-pictures-djpeg.XXXXXX)
trap 'rm -rf "$work"' EXIT
photo=${PICTURE:-}
if [[ -z $photo ]]; then
    im=convert-im6.q16
    command -v "$im" >/dev/null || im=convert
    photo="$work/photo.jpg"
    "$im" -seed 7 -size 4000x3000 plasma:fractal -attenuate 0.4 +noise Gaussian -quality 90 "$photo"
fi

floor=() check=()
for _ in $(seq "$pairs"); do
    start=$EPOCHREALTIME
    djpeg -outfile /dev/null "$photo"
    end=$EPOCHREALTIME
    floor+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')")
    line=$(LUMARTH_BENCH_PICTURE="$photo" "$bench" \
        --benchmark_filter='^BM_PostAnalyzeWithoutRecognition/' --benchmark_min_time=0.001 \
        --benchmark_format=csv 2>/dev/null | tail -1)
    check+=("$(cut -d, -f3 <<<"$line")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
f=$(median "${floor[@]}") c=$(median "${check[@]}")
echo "djpeg ${f} ms, check ${c} ms (medians of $pairs alternated pairs), ratio $(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.2f", c / f }')"
