#!/usr/bin/env bash
# Runs every benchmark of the build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node.sh
for b in build/bench/*_bench; do
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.5 "$@"
done
