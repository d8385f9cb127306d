#!/usr/bin/env bash
# Shell benchmark: what the user waits for in the program, each against a floor that does the same
# work with the same settings, run in the same run (alternated, medians, with the load average).
#
#   bench/shell/run.sh [path to lumarth]      (default: build/lumarth, a test build made by
#                                              scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_RUNS=N bench/shell/run.sh           (rounds per part, default 5)
#   BENCH_BEFORE=path/to/older/lumarth ...     (also measures that build, or several given as
#                                              name=path,name=path, alternated with the
#                                              others, so a change is read in the same run)
#   BENCH_PARTS=ipc bench/shell/run.sh         (only some parts: startup, memory, ipc, mail)
#   BENCH_ONLY='signed in' ...                 (the memory part measures, beside its floor, only the
#                                              subjects whose name matches this expression)
#   BENCH_MAIL_SIZES=0.5,2 ...                 (the mail part's sizes in MiB, default 0.5,2,8)
#   BENCH_MAIL_PAUSE_MS=300 ...                (the mail part pauses that long before each read)
#   BENCH_MAIL_AGAIN=40 ...                    (the mail part reads each mail from the cache that many
#                                              times, the rest back to back: the page path once warm)
#   BENCH_SERVICE_LATENCY_MS=100 ...           (the service answers each read of a signed-in start
#                                              that much later, as one across the internet would)
#
# The parts (each report says what its figures leave out):
#   startup  start → the first screen painted and taking input, for a first start (the sign-in
#            form) and a start signed in (the overview's figures), and start → window shown; the
#            floor is an empty WebKitGTK window with the program's graphics settings showing a
#            static copy of the same screen (taken from the program in the same run, without its
#            scripts) on the program's own scheme. Both carry the same probe (probe.js: the screen's
#            element in the document, its frame painted, a task run after it) and are measured from
#            just before the fork (mapwatch), without WebDriver.
#   memory   PSS of all the program's processes at idle once settled, signed out and signed in,
#            "PSS alone" counting every page once (mapwatch --memory, needs root); the floor is an
#            empty WebKitGTK window with the program's compositing and painting settings.
#   ipc      calls of 0.5 to 7.5 MiB up the bridge from the page, timed in the page by two
#            independent loops (ipc.mjs), against bare WebKit script-message-with-reply handlers.
#   mail     opening a mail: mail_inbox_read from the page's call to its answer, 0.5/2/8 MiB
#            table-heavy and newsletter mails on a real dovecot, against the raw UID FETCH
#            BODY.PEEK[] of the same copy; then the mail painted in its frame against the same
#            view document shown in a frame by WebKit alone (mail.mjs).
#
# Each start runs with a fresh profile. Everything runs inside tests/e2e/private-session.sh (own bus
# with gnome-keyring, own Xvfb), so the figures do not depend on the caller's desktop.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }
for tool in inbox_read_bench sanitize_bench; do
    [[ -x "$root/build/bench/$tool" ]] || { echo "no build/bench/$tool; run make build" >&2; exit 2; }
done

tools=$(mktemp -d "${TMPDIR:-/tmp}/lumarth-bench.XXXXXX")
trap 'rm -rf "$tools"' EXIT
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
cc -O2 -o "$tools/floor" "$root/bench/shell/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
# shellcheck disable=SC2046
cc -O2 -o "$tools/ipc_floor" "$root/bench/shell/ipc_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
# shellcheck disable=SC2046
cc -O2 -o "$tools/mapwatch" "$root/bench/shell/mapwatch.c" $(pkg-config --cflags --libs x11)

export LUMARTH_BIN="$binary" FLOOR_BIN="$tools/floor" IPC_FLOOR_BIN="$tools/ipc_floor" \
    MAPWATCH_BIN="$tools/mapwatch" PROBE_JS="$root/bench/shell/probe.js" \
    WEB_DIST="$root/build/web-dist" INBOX_READ_BENCH_BIN="$root/build/bench/inbox_read_bench" \
    SANITIZE_BENCH_BIN="$root/build/bench/sanitize_bench"
cd "$root"
source scripts/node.sh
lumarth_node_path
bash "$root/tests/e2e/private-session.sh" node "$root/bench/shell/measure.mjs"
