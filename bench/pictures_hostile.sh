#!/usr/bin/env bash
# The picture check on hostile pictures (bench/pictures_hostile.py makes them): for each, the time
# of one check, and the peak memory of the program and of its largest child (the forked QR search
# counts the picture's pages it shares with the program, the recogniser its own), without and
# with text recognition. The goal: every check answers within 10 s and stays under 800 MiB above idle (the
# idle row is a small picture). Needs `make build`, cjpeg and cwebp (libjpeg-turbo-progs, webp).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH:-build/bench/pictures_bench}
[[ -x $bench ]] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d /tmp/lumarth-pictures-hostile.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 bench/pictures_hostile.py "$work"
bash tests/fixtures/pictures/make-fixtures.sh "$work/drawn" >/dev/null
cp "$work/drawn/grad.png" "$work/idle.png"

printf '%-22s %-34s %10s %10s %12s %8s\n' picture check wall_ms peak_mib child_peak refused
for picture in idle.png finder-tiles.png plain-11000.png rle8-bomb.bmp screen-bomb.gif \
    canvas-bomb.webp largest.jpg many-scans.jpg; do
    for filter in '^BM_PostAnalyzeWithoutRecognition/' '^BM_PostAnalyze/'; do
        line=$(LUMARTH_BENCH_PICTURE="$work/$picture" "$bench" --benchmark_filter="$filter" \
            --benchmark_min_time=0.001 --benchmark_format=csv 2>/dev/null | tail -1)
        # name, iterations, real and processor time, unit, four empty fields, then the counters.
        IFS=, read -r name _iter real _cpu _unit _b _i _l _eo _em child peak refused <<<"$line"
        printf '%-22s %-34s %10.0f %10.0f %12.0f %8s\n' "$picture" "${name//\"/}" "$real" \
            "$peak" "$child" "$refused"
    done
done
