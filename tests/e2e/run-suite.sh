#!/usr/bin/env bash
# Runs one end-to-end suite against a test build of the program (built with LUMARTH_AUTOMATION=ON),
# inside a private desktop session of its own (see private-session.sh).
#
#   tests/e2e/run-suite.sh tests/e2e/<suite>.test.mjs build/lumarth
#
# Screenshots and program output of failed tests go to $LUMARTH_E2E_ARTIFACTS (by default
# /tmp/lumarth-e2e-artifacts), one folder per suite.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 <suite file> <path to lumarth>" >&2; exit 2; }
suite=$(realpath "$1")
binary=$(realpath "$2")
[[ -f "$suite" ]] || { echo "no suite at $1" >&2; exit 2; }
[[ -x "$binary" ]] || { echo "no program at $2" >&2; exit 2; }

export LUMARTH_BIN="$binary"
export LUMARTH_E2E_ARTIFACTS="${LUMARTH_E2E_ARTIFACTS:-${TMPDIR:-/tmp}/lumarth-e2e-artifacts}/$(basename "$suite" .test.mjs)"
here=$(dirname "$(realpath "$0")")
exec bash "$here/private-session.sh" node --test "$suite"
