#!/usr/bin/env bash
# Runs one command inside a desktop session of its own: a private HOME and XDG folders under a
# temporary directory, its own D-Bus session bus with gnome-keyring unlocked, and its own Xvfb.
# Nothing is shared with the caller's session or with another suite, so the program's
# single-instance guard, its settings and its keyring entries never leak between runs.
#
#   tests/e2e/private-session.sh <command> [args...]
#
# Inside the command: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DISPLAY (a 1920x1080 screen), and
# LUMARTH_SESSION_DIR (the temporary directory, for the command's scratch files). Everything
# started here is stopped on the way out, also when the command fails or the script is signalled,
# and the temporary directory is removed. The exit status is the command's.
set -euo pipefail

if [[ "${1:-}" != "--inside-bus" ]]; then
    [[ $# -ge 1 ]] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/lumarth-e2e.XXXXXX")
    export LUMARTH_SESSION_DIR="$work"
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
        "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    # Nothing of the caller's session (or of the CTest run around us) may be reachable from here,
    # and the program must see an ordinary install, not an AppImage.
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK \
        XAUTHORITY SESSION_MANAGER APPIMAGE WEBKIT_INSPECTOR_SERVER
    exec dbus-run-session -- bash "$0" --inside-bus "$@"
fi
shift

pids=()
command_pid=""
stop_all() {
    local status=$? pid
    [[ -n "$command_pid" ]] && pids=("$command_pid" "${pids[@]}")
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        # Bounded: a process that ignores TERM gets KILL after two seconds.
        for _ in $(seq 20); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$LUMARTH_SESSION_DIR"
    exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The keyring is unlocked before any display exists: with a display it could prompt and hang.
eval "$(printf 'lumarth-e2e' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon detaches itself; ask the bus which process owns the secret service so that it can be
# stopped with the rest.
keyring_pid=$(gdbus call --session --timeout 5 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets \
    2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p' || true)
[[ -n "$keyring_pid" ]] && pids+=("$keyring_pid")

display_file="$XDG_RUNTIME_DIR/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" \
    2>"$XDG_RUNTIME_DIR/xvfb.log" &
pids+=("$!")
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
done
if [[ ! -s "$display_file" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$XDG_RUNTIME_DIR/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(tr -dc '0-9' <"$display_file")"

# In the background, so that a signal to this script is handled at once and ends the command too.
"$@" </dev/null &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
