#!/usr/bin/env bash
# Starts the program from the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The window arrives with the application shell; until then the program starts headless."
exec ./build/lumarth "$@"
