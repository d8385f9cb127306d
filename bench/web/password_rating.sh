#!/usr/bin/env bash
# Password rating benchmark: how long the first key typed into "New password" on the create-account
# screen waits for its strength rating, cold, in the real program's web view (WebKitGTK under Xvfb).
#
#   bench/web/password_rating.sh [path to lumarth]   (default: build/lumarth, a test build made
#                                                     by scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_BEFORE=/path/to/older/lumarth BENCH_LAUNCHES=7 bench/web/password_rating.sh
#   BENCH_DELAYS="0 1500" bench/web/password_rating.sh   (ms between the form opening and the key)
#
# Each launch is a fresh program with a fresh profile (nothing of the estimator in memory): the
# sign-in screen, a click on "Create an account", then after the delay a real key press into "New
# password" through the driver, timed in the page from the field's input event to the first painted
# frame that shows the meter's label. A delay of 0 is the key right after the form opens; 1500 ms is
# about the time it takes to type an address first. The floor is the same key again in the same
# launch (the field emptied first), rated with the estimator loaded. The ratings wait the 120 ms pause after typing that the screen
# keeps before rating (a newer key would cancel the older rating). What the figures leave out: the
# program's start and the sign-in screen's own first paint (bench/shell measures those). Builds
# alternate launch by launch; everything runs inside tests/e2e/private-session.sh (own bus, keyring
# and Xvfb).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }
cd "$root"
source "$root/scripts/node.sh"
lumarth_node_path

export LUMARTH_BIN="$binary"
if [[ -n "${BENCH_BEFORE:-}" ]]; then
    BENCH_BEFORE=$(realpath "$BENCH_BEFORE")
    [[ -x "$BENCH_BEFORE" ]] || { echo "no program at $BENCH_BEFORE" >&2; exit 2; }
    export BENCH_BEFORE
fi
bash "$root/tests/e2e/private-session.sh" node "$root/bench/web/password_rating.mjs"
