#!/usr/bin/env bash
# The picture benchmark and its peers on one 12-megapixel JPEG, in one run: our check without
# recognition, clean copy and whole-picture blur (bench/pictures_bench.cpp, in process), then
# `vips copy` at quality 92 and mat2's clean of the same file (each a process of its own, so
# their figures include starting the program). Needs `make build` first; RUNS sets how many times
# each peer runs (the median is shown).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/bench/pictures_bench
[[ -x $bench ]] || { echo "build first: make build" >&2; exit 1; }
runs=${RUNS:-7}
work=$(mktemp -d /tmp/lumarth-pictures-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT

im=convert-im6.q16
command -v "$im" >/dev/null || im=convert
photo="$work/photo.jpg"
# Photo-like: fractal plasma with fine noise, as a camera writes it.
"$im" -seed 7 -size 4000x3000 plasma:fractal -attenuate 0.4 +noise Gaussian -quality 90 "$photo"
echo "picture: $(identify -format '%wx%h %b' "$photo" 2>/dev/null || stat -c '%s bytes' "$photo")"

# Median wall time of `runs` runs of a command, in milliseconds.
median_ms() {
    local times=()
    for _ in $(seq "$runs"); do
        local start=$EPOCHREALTIME
        "$@" >/dev/null 2>&1
        local end=$EPOCHREALTIME
        times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

echo "== ours, in process"
LUMARTH_BENCH_PICTURE="$photo" "$bench" --benchmark_min_time=1

echo "== peers, one process each (median of $runs, ms)"
echo "vips copy Q=92 (full colour resolution, as ours): $(median_ms vips copy "$photo" "$work/vips.jpg[Q=92,strip]")"
echo "vips copy Q=92, colour at half resolution:     $(median_ms vips copy "$photo" "$work/vips-420.jpg[Q=92,strip,subsample_mode=on]")"
if command -v mat2 >/dev/null; then
    mat2_clean() {
        rm -f "$work/photo.cleaned.jpg"
        mat2 "$photo"
    }
    echo "mat2 (clean copy beside the file):              $(median_ms mat2_clean)"
fi
if command -v djpeg >/dev/null; then
    echo "djpeg to /dev/null (the check's floor, as a process): $(median_ms djpeg -outfile /dev/null "$photo")"
fi
echo "process start, for scale: vips --version $(median_ms vips --version) ms"
