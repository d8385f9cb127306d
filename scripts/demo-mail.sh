#!/usr/bin/env bash
# The demo profile's mailbox: a local dovecot (tests/support/dovecot.py) on a free loopback port,
# with one user and a few hundred seeded messages (senders, password resets, breach notices,
# newsletters), kept in DEMO_DIR/dovecot and running for as long as process OWNER_PID runs.
#
#   eval "$(bash scripts/demo-mail.sh DEMO_DIR OWNER_PID)"
#
# Prints the shell line that lets the program trust the mailbox's throwaway CA (the system's CAs
# plus that one, for the program's own process only), and tells on stderr how to connect it.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=$1
owner=$2
dir="$demo/dovecot"
address="inbox@demo.lumarth.test"
password="demo app password"
mkdir -p "$dir"
python=/usr/bin/python3
[[ -x $python ]] || python=python3

line_file="$dir/listening"
rm -f "$line_file"
# dovecot.py runs until its stdin closes: the loop on the left ends when the owner does.
{ while kill -0 "$owner" 2>/dev/null; do sleep 1; done; } |
    "$python" tests/support/dovecot.py serve "$dir" >"$line_file" 2>"$dir/serve.log" &

for _ in $(seq 300); do
    grep -q '^LISTENING ' "$line_file" 2>/dev/null && break
    sleep 0.1
done
read -r word port _ ca <"$line_file" || true
if [[ "${word:-}" != LISTENING ]]; then
    echo "The demo mailbox did not start (see $dir/dovecot.log)." >&2
    exit 1
fi

"$python" tests/support/dovecot.py user "$dir" "$address" "$password"
if [[ ! -d "$dir/mail/$address" ]]; then
    "$python" tests/support/dovecot.py seed "$dir" "$address" 300 --demo --days-spread 120
fi

trust="$dir/trust.pem"
system=/etc/ssl/certs/ca-certificates.crt
{ [[ -f $system ]] && cat "$system"; cat "$ca"; } >"$trust"
printf 'export SSL_CERT_FILE=%q\n' "$trust"

cat >&2 <<EOF
Demo mailbox: choose "Other (IMAP)", host 127.0.0.1, port $port,
  address $address, app password: $password
EOF
