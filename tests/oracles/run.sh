#!/usr/bin/env bash
# Installs the oracle parsers (npm, pinned by package-lock.json) when they are missing or stale,
# then runs the oracle checks against the probe program given as the first argument, with the
# node given as the second (default: the one on PATH) and the npm beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$1"
node="${2:-$(command -v node)}"
export PATH="$(dirname "$node"):$PATH"

stamp="$here/node_modules/.lumarth-lock"
want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
fi
# File names, not the folder: the test runner of Node 22 and later takes a folder for a module.
LUMARTH_PROBE="$probe" LUMARTH_FIXTURES="$here/../fixtures/mail" "$node" --test "$here"/*.test.mjs
