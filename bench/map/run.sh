#!/usr/bin/env bash
# Map benchmark: how long the graph canvas takes to lay out and draw a large identity graph, and
# how smoothly it pans, in the real program's web view (WebKitGTK, software rendering under Xvfb).
#
#   bench/map/run.sh [path to lumarth]     (default: build/lumarth, a test build made by
#                                           scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_SIZES="200 1000 2000" BENCH_RUNS=3 bench/map/run.sh
#   BENCH_BEFORE=/path/to/older/lumarth BENCH_ROUNDS=4 bench/map/run.sh   (an older build beside, in
#                                           alternated launches: today, after, after, today, ...)
#   BENCH_SHOTS=/tmp/map-shots bench/map/run.sh   (screenshots of the first launch of each build
#                                           and size: the overview, the graph still, while a drag
#                                           is under way, and after it)
#
# For each size the service double replaces the demo account's graph with a generated one of that
# many items (control call POST /__double/graph/generated), the program signs in and opens
# "/graph" BENCH_RUNS times (each visit lays the graph out afresh), and reports:
#   - layout: the "lumarth:graph-layout" performance measure the canvas leaves for each layout;
#   - page drawn: from the click on "Identity graph" in the sidebar to the first frame painted
#     after the canvas holds every node (the layout, React's render, style, layout and paint);
#   - still draw (the floor): the same canvas taken out of the document and put back, to the
#     first frame painted after it: what drawing the finished picture costs without any layout;
#   - pan frame time: the intervals between animation frames while the pointer drags the canvas
#     by a few pixels every frame (the canvas moves a bitmap picture of its drawing by a CSS
#     transform, labels left out, and draws the drawing anew when the drag ends), median and 95th
#     percentile. Where the view composites (a GPU), the transform moves a layer of its own; where
#     it draws without compositing (software rendering, as under Xvfb), every frame repaints the
#     moved part of the window, the whole canvas, and hands it to the UI process in a fresh
#     shared-memory buffer. The picture is painted while nothing moves (a quarter of a second
#     after the drawing last changed) or, failing that, on the gesture's first frame;
#   - zoom frame time: the same while the wheel zooms in by about 3.5% a frame, then out again;
#   - any motion (the floor): the same intervals while an 8-pixel square in a corner of the window
#     moves by a CSS transform every frame: what any movement costs this web view (a frame drawn
#     and shown), the least a pan can cost. Any motion and pan are measured as a pair on each
#     visit, in alternating order, and "pan ratio" is the median of the visits' ratios of their
#     medians ("zoom ratio" the same for the zoom, against the pair's floor);
#   - still frame time: the same intervals with nothing moving: the display's pace.
# Everything runs inside tests/e2e/private-session.sh (own bus, keyring and Xvfb).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }

export LUMARTH_BIN="$binary"
if [[ -n "${BENCH_BEFORE:-}" ]]; then
    BENCH_BEFORE=$(realpath "$BENCH_BEFORE")
    [[ -x "$BENCH_BEFORE" ]] || { echo "no program at $BENCH_BEFORE" >&2; exit 2; }
    export BENCH_BEFORE
fi
bash "$root/tests/e2e/private-session.sh" node "$root/bench/map/measure.mjs"
