#!/usr/bin/env bash
# Mail finder benchmark: the "Found in your mail" list of the Connections page in the real
# program's web view (WebKitGTK under Xvfb), against a floor that draws the same rows in the same
# place of the same page.
#
#   bench/web/mail_finder.sh [path to lumarth]   (default: build/lumarth, a test build made by
#                                                 scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_SIZES="500 2000 8000" BENCH_SAMPLES=15 bench/web/mail_finder.sh
#   BENCH_BEFORE=/path/to/older/lumarth BENCH_ROUNDS=2 bench/web/mail_finder.sh   (an older build
#                                                 beside, in alternated launches)
#   BENCH_SHOTS=/tmp/finder-shots bench/web/mail_finder.sh   (screenshots of the first launch)
#
# For each size the demo account's mailbox reports that many findings, four a service (over real
# HTTP, as a mailbox check does), the program signs in and opens Connections, and the finder is
# measured in the page against its floor:
#   - everything: the click on "Everything" in the finder's "Show" control, coming from the one-row
#     "Unused for 2+ years", until the page is laid out with the rows: the script and React's
#     rendering (which the click's handler finishes in its own microtasks), then the style and
#     layout the next frame would do, done at once by asking for a size. The finder works out the
#     rows from all findings and draws those in and near the window.
#   - the floor: the finder's list (or its empty view) hidden, the same rows drawn as one piece of
#     plain markup in the same section and laid out the same way, with their texts worked out
#     beforehand. It draws exactly the rows the finder drew just before: each row's elements,
#     attributes and texts are compared and the run stops if they differ. "floor+texts" also works
#     out the texts from the findings (the same view model) in the timed part.
#   - painted: to the first painted frame that shows the rows (whole frames of the display), and
#     "later": samples in which the finder still changed the list in a later frame (work that
#     "everything" would then leave out).
#   - switch: each click from one kind to the next and back to "Everything", against the floor of
#     that filter's rows.
#   - page opened: from the sidebar click on Connections to the first painted frame with the
#     finder's rows (the whole page, with the findings already fetched; no floor).
# The finder and the floors run in alternated order, one launch per build and size per round
# (BENCH_ROUNDS alternates the builds' order). What the figures leave out: fetching and checking
# the findings reply (both start from findings in memory), painting (the same rows paint alike; see
# "painted"), and scrolling the list. Everything runs inside tests/e2e/private-session.sh (own bus,
# keyring and Xvfb).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }
[[ -d "$root/web/node_modules" ]] || { echo "web/node_modules is missing (npm ci in web/)" >&2; exit 2; }
cd "$root"
source "$root/scripts/node.sh"
lumarth_node_path

export LUMARTH_BIN="$binary"
if [[ -n "${BENCH_BEFORE:-}" ]]; then
    BENCH_BEFORE=$(realpath "$BENCH_BEFORE")
    [[ -x "$BENCH_BEFORE" ]] || { echo "no program at $BENCH_BEFORE" >&2; exit 2; }
    export BENCH_BEFORE
fi
bash "$root/tests/e2e/private-session.sh" node "$root/bench/web/mail_finder.mjs"
