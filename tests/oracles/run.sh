#!/usr/bin/env bash
# Installs the oracle parsers (npm, pinned by package-lock.json) when they are missing or stale,
# then runs the oracle checks against the probe program given as the first argument.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$1"

stamp="$here/node_modules/.lumarth-lock"
want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
fi
LUMARTH_PROBE="$probe" LUMARTH_FIXTURES="$here/../fixtures/mail" node --test "$here/"
