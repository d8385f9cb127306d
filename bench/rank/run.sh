#!/usr/bin/env bash
# Ranking benchmark: rank_fixes of every candidate fix of a large generated identity graph, against
# one derivation of the same graph (the floor), in Node and in the real program's JavaScriptCore.
#
#   bench/rank/run.sh [path to lumarth]     (default: build/lumarth, a test build made by
#                                            scripts/build.sh with LUMARTH_AUTOMATION=ON)
#   BENCH_CASES="2000:8 1000:6:5000" BENCH_ROUNDS=9 bench/rank/run.sh   (default: 500, 2000 and 8000
#                                            nodes of degree 8; at 8000 the search budget runs out)
#   RANK_TODAY=/path/to/older/web/src bench/rank/run.sh    (an older model measured beside)
#   RANK_NODE_ONLY=1 bench/rank/run.sh                     (Node only, no program)
#
# Each case is a generated graph (web/src/model/test_generator.ts) of that many nodes and about
# nodes x degree / 2 edges, optionally with a smaller search budget so that it runs out. The
# model and the rounds (bench/rank/rounds.mjs) are bundled into one script, run in Node and,
# through WebKitWebDriver, in the program's web view on its sign-in screen (the script is handed
# to the page's JavaScript context by the driver; the page's policy stays on). In each round, in
# alternating order, on a fresh model object each (so no memo answers):
#   - derive (the floor): one derivation of the graph under the persistent lens;
#   - candidates: candidate_fixes of the graph;
#   - rank_fixes: the ranking of every candidate fix, its own derivation included.
# The ratio is rank_fixes over derive of the same round, median over the rounds; the last column
# adds candidate_fixes, which a page computes before ranking too. "ranking" is a digest of the
# ranked list (each fix's id, delta, rank, paths broken, confidence, explanation and the ids of
# the paths it breaks), equal for two models that
# rank alike. What the figures leave out: turning the service's graph into the model (the same for
# both, and memoised per graph), React and drawing the list. Everything runs inside
# tests/e2e/private-session.sh (own bus, keyring and Xvfb).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/node.sh
lumarth_node_path
if [[ -n "${RANK_NODE_ONLY:-}" ]]; then
    exec node "$root/bench/rank/measure.mjs"
fi
binary=$(realpath "${1:-$root/build/lumarth}")
[[ -x "$binary" ]] || { echo "no program at $binary; build it with scripts/build.sh" >&2; exit 2; }
export LUMARTH_BIN="$binary"
bash "$root/tests/e2e/private-session.sh" node "$root/bench/rank/measure.mjs"
