#!/usr/bin/env bash
# Runs every suite through CTest, the single runner; its closing line ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/lumarth-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A private home for everything the program and the tests write.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
