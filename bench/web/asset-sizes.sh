#!/usr/bin/env bash
# What the program carries of its web interface: each embedded file's size as built and as
# stored (Brotli, highest quality), with the totals; then what a start loads of it: the first
# script, and on top of it what the sign-in screen and the signed-in overview fetch
# (bench/web/start_scripts.mjs).
#
#   bench/web/asset-sizes.sh [build folder]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
sizes=$build/generated/asset_sizes.tsv
[[ -f "$sizes" ]] || { echo "no $sizes; build the program first (scripts/build.sh)" >&2; exit 2; }

awk -F'\t' '
    NR == 1 { next }
    {
        printf "%-58s %10d %10d %6.1f%%\n", $1, $2, $3, 100 * $3 / ($2 ? $2 : 1)
        bytes += $2; brotli += $3; n++
    }
    BEGIN { printf "%-58s %10s %10s %7s\n", "asset", "bytes", "brotli", "stored" }
    END { printf "%-58s %10d %10d %6.1f%%\n", "total (" n " files)", bytes, brotli, 100 * brotli / bytes }
' "$sizes"

# Of these, what the first script, the sign-in screen and the signed-in overview load.
source "$root/scripts/node.sh"
node "$root/bench/web/start_scripts.mjs" "$build/web-dist" "$sizes"
