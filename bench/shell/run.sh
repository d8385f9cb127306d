#!/usr/bin/env bash
# Shell benchmark: what the program's window, web view and bridge cost, next to the least a
# WebKitGTK program costs.
#
#   bench/shell/run.sh [path to lumarth]      (default: build/lumarth, a test build made by
#                                              scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_RUNS=N bench/shell/run.sh           (starts per subject, default 5)
#   BENCH_BEFORE=path/to/older/lumarth ...     (also measures that build, or several given as
#                                              name=path,name=path, alternated with the
#                                              others, so a change is read in the same run)
#   BENCH_PARTS=ipc bench/shell/run.sh         (only some parts: startup, memory, ipc, paint)
#
# Reports, for the program and for the floor side by side, with the ratio program/floor:
#   - start → window shown: from just before the process is forked to the moment the X server
#     maps its first top-level window (for the program: after the interface called app_ready;
#     for the floor: when its empty page has loaded). Measured by mapwatch, which watches the
#     root window of a display that has no window manager, so nothing but the program decides.
#   - memory at idle, read 5 s after the window is shown: resident (RSS) and proportional (PSS)
#     set sizes from /proc/<pid>/smaps_rollup, summed over the UI process and every process it
#     started (WebKitWebProcess, WebKitNetworkProcess). PSS shares shared pages out fairly, so it
#     is the one to compare; RSS counts shared libraries in full in every process.
# Both for a first start (the sign-in screen with its film) and for a start signed in: the demo
# account of the service double (started here) is signed in once through the program's commands,
# and each signed-in start then opens on the overview of its mapped graph; its memory is read
# 10 s after the window is shown, once the overview has drawn.
# The memory part reads memory at idle for the floor and the program (sign-in screen and signed in)
# by one rule for all: once settled (at least 10 s after the window is shown, then 5 s without a
# change of more than 1 MiB), in alternated order. Beside PSS as read it counts every page the
# processes map once ("PSS alone", mapwatch --memory, which needs root to read page frames), since
# PSS moves by tens of MiB with whatever other WebKit program runs on the machine at that moment;
# it reports PSS in both states of the machine, and the share of pages other programs map too.
# and for the program alone, measured in the page with performance.now() over many calls:
#   - IPC round trips through window.__lumarth_ipc: a small command (app_info); 1 MiB sent with a
#     small reply; 1 MiB sent and echoed back as the reply; 1 MiB emitted as an event and
#     delivered to a listener in the page.
#   - the two 1 MiB calls against their floor (bench/shell/ipc_floor.c: bare WebKit
#     script-message-with-reply handlers), the same timing loop in both pages, alternating batches
#     in one run, the ratio of the medians.
#
# The floor is built here from bench/shell/floor.c: one GTK window of the program's size with a
# WebKitWebView showing an empty page, shown once loaded. Each start runs with a fresh profile.
# Everything runs inside tests/e2e/private-session.sh (own bus with gnome-keyring, own Xvfb), so
# the figures do not depend on the caller's desktop. The start-up and memory runs launch the
# program without --automation; only the IPC run and the paint run attach WebDriver to it.
# And for the program alone:
#   - window shown → sign-in screen's first paint: from the X server mapping the window (mapwatch
#     --watch, wall clock) to the frame in which the sign-in screen first appears (a performance
#     mark the screen sets after its first frame, on the same clock through performance.timeOrigin);
#     once from a fresh profile each time (a first start: GL shaders compiled, GStreamer's plug-in
#     registry built) and once with those two caches kept between starts (a returning user).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }

tools=$(mktemp -d "${TMPDIR:-/tmp}/lumarth-bench.XXXXXX")
trap 'rm -rf "$tools"' EXIT
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
cc -O2 -o "$tools/floor" "$root/bench/shell/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
# shellcheck disable=SC2046
cc -O2 -o "$tools/ipc_floor" "$root/bench/shell/ipc_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
# shellcheck disable=SC2046
cc -O2 -o "$tools/mapwatch" "$root/bench/shell/mapwatch.c" $(pkg-config --cflags --libs x11)

export LUMARTH_BIN="$binary" FLOOR_BIN="$tools/floor" IPC_FLOOR_BIN="$tools/ipc_floor" \
    MAPWATCH_BIN="$tools/mapwatch"
bash "$root/tests/e2e/private-session.sh" node "$root/bench/shell/measure.mjs"
