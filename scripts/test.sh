#!/usr/bin/env bash
# Runs every suite through CTest, the single runner, inside a private session: its own HOME, its
# own D-Bus session bus with an unlocked gnome-keyring, and its own X display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node.sh

work=$(mktemp -d /tmp/lumarth-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

exec dbus-run-session -- bash scripts/test-session.sh "$@"
