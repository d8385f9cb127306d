#!/usr/bin/env bash
# Breach radar benchmark: the password check as a user meets it, from the click on "Check" to the
# count on screen, in the real program's web view, against curl fetching the same range from the
# same loopback server (the floor: one HTTP request on a fresh connection and nothing else).
#
#   bench/radar/run.sh [path to lumarth]     (default: build/lumarth, a test build made by
#                                             scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_RUNS=20 bench/radar/run.sh
#
# A loopback stand-in of the range API (tests/support/range_double.mjs) serves one range of
# 1000 lines (about 40 KB, the size the real API answers with padding), the password's suffix on
# the last line; the program reaches it through LUMARTH_TEST_PWNED_BASE_URL (test builds only).
# The demo user signs in against the service double and opens "/radar"; then, BENCH_RUNS times
# after one warm-up round (reported on its own as the first check):
#   - check: the password typed into the field (not timed), then from the click on "Check" to
#     the first frame painted with the count (the bridge call, hashing, a fresh connection to the
#     range, reading it, the answer and React's render); "in document" is the same up to the
#     moment the count is in the page, before style, layout and paint;
#   - curl (the floor): `curl` asking the same URL with the same headers as the program, its own
#     time_total (connection to last byte) and the wall time of the whole curl process.
# The two alternate, so both see the same load. Everything runs inside
# tests/e2e/private-session.sh (own bus, keyring and Xvfb).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed for the floor" >&2; exit 2; }

cd "$root"
source scripts/node.sh
lumarth_node_path
export LUMARTH_BIN="$binary"
bash "$root/tests/e2e/private-session.sh" node "$root/bench/radar/measure.mjs"
