#!/usr/bin/env bash
# The real program against mail servers that flood or never finish (bench/imap_limits.bench.mjs),
# in a private desktop session of its own. Usage: bash bench/imap_limits.sh   (after `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node.sh
exec bash tests/e2e/run-suite.sh bench/imap_limits.bench.mjs build/lumarth
