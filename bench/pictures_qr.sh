#!/usr/bin/env bash
# The QR rows of bench/pictures_bench.cpp, each against one full-size pass of the same reader in
# the same run (alternated in every iteration): a 12000-pixel picture of 81 codes, the
# 8000-pixel picture with 14 codes across the edges of the search's former tiles, and the noisy
# 12000-pixel picture with 5 codes. Prints, for each row and build, the medians over the runs of
# the search's and the pass's times, the search's processor time, what each found and how many
# of the pass's codes the search missed.
#
#   BENCH_BEFORE=<commit>  also measures the search as it was at that commit: its qr.h and qr.cpp
#                          compiled with this tree's benchmark over this build's other pictures
#                          code; its runs alternate with this build's.
#   BENCH_BUSY=1           keeps every processor but one busy meanwhile with a spinning process
#                          each (started here, and stopped here by their ids).
#   BENCH_RUNS=N           runs of each build (default 3), each of 5 iterations a row.
#   BENCH_ROWS=regex       which rows (default all three: Qr).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bench=build/bench/pictures_bench
[[ -x $bench ]] || { echo "build first: make build" >&2; exit 1; }
runs=${BENCH_RUNS:-3}
rows=${BENCH_ROWS:-Qr}
work=$(mktemp -d /tmp/lumarth-pictures-qr.XXXXXX)
spinners=()
stop_spinners() {
    for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${spinners[@]}"; do wait "$pid" 2>/dev/null || true; done
    spinners=()
}
trap 'stop_spinners; rm -rf "$work"' EXIT

builds=(after)
if [[ -n ${BENCH_BEFORE:-} ]]; then
    mkdir -p "$work/overlay/tools/pictures"
    git show "$BENCH_BEFORE:src/tools/pictures/qr.h" >"$work/overlay/tools/pictures/qr.h"
    git show "$BENCH_BEFORE:src/tools/pictures/qr.cpp" >"$work/qr_before.cpp"
    flags=(-O2 -g -DNDEBUG -std=c++23 -pthread -DASIO_STANDALONE -I"$work/overlay" -I"$root/src"
        -isystem /usr/include/ZXing -isystem /usr/include/libpng16)
    echo "building the search of $BENCH_BEFORE" >&2
    c++ "${flags[@]}" -c "$work/qr_before.cpp" -o "$work/qr_before.o"
    c++ "${flags[@]}" -c bench/pictures_bench.cpp -o "$work/bench_before.o"
    # Only the QR rows run in it: the rest of this build's pictures code expects this tree's
    # search options.
    c++ -pthread "$work/bench_before.o" "$work/qr_before.o" build/liblumarth_pictures.a \
        build/liblumarth_core.a -lbenchmark_main -lbenchmark \
        $(pkg-config --libs zxing libjpeg libpng libwebp libwebpdemux gdk-pixbuf-2.0 libcrypto libpcre2-8) \
        -lgif -o "$work/pictures_bench_before"
    builds=(before after)
fi

if [[ ${BENCH_BUSY:-0} == 1 ]]; then
    for _ in $(seq $(($(nproc) - 1))); do
        bash -c 'while :; do :; done' &
        spinners+=($!)
    done
    echo "busy: ${#spinners[@]} spinning processes" >&2
fi
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

for run in $(seq "$runs"); do
    for build in "${builds[@]}"; do
        binary=$bench
        [[ $build == before ]] && binary=$work/pictures_bench_before
        "$binary" --benchmark_filter="$rows" --benchmark_format=json \
            >"$work/$build-$run.json" 2>/dev/null
    done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
stop_spinners

python3 - "$work" "$runs" "${builds[@]}" <<'EOF'
import json, statistics, sys
work, runs, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
keys = ["search_ms", "pass_ms", "ratio", "search_cpu_ms", "search_found", "pass_found", "missed"]
rows = {}
for build in builds:
    for run in range(1, runs + 1):
        with open(f"{work}/{build}-{run}.json") as f:
            for b in json.load(f)["benchmarks"]:
                rows.setdefault(b["name"], {}).setdefault(build, []).append(b)
for name, by_build in rows.items():
    print(name)
    for build in builds:
        got = by_build.get(build, [])
        if not got:
            continue
        figures = []
        for key in keys:
            values = [b[key] for b in got if key in b]
            if not values:
                continue
            low, mid, high = min(values), statistics.median(values), max(values)
            digits = 2 if key == "ratio" else 0
            figures.append(f"{key} {mid:.{digits}f} ({low:.{digits}f}-{high:.{digits}f})")
        print(f"  {build:6} " + ", ".join(figures))
EOF
