#!/usr/bin/env bash
# The mail finder of the Connections page at 2000 findings over 500 services, in jsdom: from the
# findings reply to the painted list, and per switch of the "Show" filter, each against a plain
# list of the same rows (the floor). Prints p50 and p95 per case. React runs its development build,
# as in the interface's other jsdom benchmarks (its production build has no act()).
#
#   bench/web/mail_finder.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/node.sh"
cd "$root/web"
[[ -d node_modules ]] || { echo "web/node_modules is missing (npm ci in web/)" >&2; exit 2; }
npx vitest run --config "$root/bench/web/mail_finder.config.mjs" --root . --silent=false 2>&1 |
    grep -E '^(finder|floor|ratio|[0-9]+ findings)'
