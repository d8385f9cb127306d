#!/usr/bin/env bash
# Starts the local service double and the program against it, with a demo profile of its own
# under .demo/ in the checkout (its own configuration, data and log folders). The system keyring
# and display are used as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node.sh
root=$(pwd)

demo="$root/.demo"
mkdir -p "$demo/config" "$demo/data"
export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data"

line_file=$(mktemp)
tools/service-double/run --port 0 --profile demo --ignore-stdin --exit-with-pid $$ >"$line_file" &
double_pid=$!
trap 'kill $double_pid 2>/dev/null || true; rm -f "$line_file"' EXIT
for _ in $(seq 100); do
    grep -q '^LISTENING ' "$line_file" && break
    sleep 0.1
done
url=$(sed -n 's/^LISTENING //p' "$line_file" | head -n1)
[[ -n "$url" ]] || { echo "the service double did not start" >&2; exit 1; }

# A local stand-in of the mail-configuration database, so the settings lookup works offline.
db_line=$(mktemp)
python3 tests/integration/mail_detect/fake_database.py --routes tests/fixtures/mail_detect/demo/routes.json \
    --ignore-stdin --exit-with-pid $$ >"$db_line" &
for _ in $(seq 100); do grep -q '^LISTENING ' "$db_line" && break; sleep 0.1; done
export LUMARTH_AUTOCONFIG_BASE_URL=$(sed -n 's/^LISTENING //p' "$db_line" | head -n1)
rm -f "$db_line"

settings="$XDG_CONFIG_HOME/app.lumarth.desktop/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{\n  "apiBaseUrl": "%s",\n  "motion": "system"\n}' "$url" >"$settings"

# The demo mailbox (scripts/demo-mail.sh): its CA is trusted by this program's process only.
if mail_env=$(bash scripts/demo-mail.sh "$demo" $$); then
    eval "$mail_env"
else
    echo "No demo mailbox this time." >&2
fi

echo "Service double at $url"
echo "Sign in as demo@lumarth.test or plain@lumarth.test with the password: correct horse battery staple"
echo "demo@lumarth.test asks for a one-time code: curl -s $url/__double/totp?email=demo@lumarth.test"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display: set DISPLAY (or run under xvfb-run) to see the window." >&2
fi
./build/lumarth "$@"
