#!/usr/bin/env bash
# Inside the private bus: unlock the keyring before any display exists (a prompt would hang),
# then start a display and run CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

eval "$(printf 'lumarth-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

xvfb_log="$XDG_RUNTIME_DIR/xvfb.log"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display" 2>"$xvfb_log" &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -s "$XDG_RUNTIME_DIR/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$XDG_RUNTIME_DIR/display")"

ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
