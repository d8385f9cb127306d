#!/usr/bin/env bash
# The demo profile's mailbox: a local dovecot (tests/support/dovecot.py) on a free loopback port,
# kept in DEMO_DIR/dovecot and running for as long as process OWNER_PID runs. Its one user is the
# demo person's main address, the mailbox the service double's seed lists as connected, and its
# mail is the mail behind that seed's findings (tools/service-double/src/demo_mail.js), dated back
# from now and written afresh on every start: connecting it on this PC and checking it finds the
# services that "Found in your mail" already lists.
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

mail_json="$dir/demo-mail.json"
"${LUMARTH_NODE:-node}" tools/service-double/src/demo_mail.js >"$mail_json"
address=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$mail_json")
"$python" tests/support/dovecot.py user "$dir" "$address" "$password"
# A new maildir each start (dovecot gives it a new UIDVALIDITY, so a connected program reads it
# again from the start), with each message dated as its Date header says; the last week's mail is
# unread.
"$python" - "$dir" "$address" "$mail_json" <<'PY'
import json, os, shutil, sys, time
sys.path.insert(0, "tests/support")
import dovecot
d, address, source = sys.argv[1:]
shutil.rmtree(os.path.join(d, "mail", address), ignore_errors=True)
root = dovecot.maildir(d, address)
uid, gid = dovecot.mail_ids()
for i, message in enumerate(json.load(open(source))["messages"]):
    when = message["time"] / 1000
    flags = "" if time.time() - when < 7 * 86400 else "S"
    name = f"{int(when)}.demo{i}.lumarth:2,{flags}"
    tmp = os.path.join(root, "tmp", name)
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(message["text"])
    os.utime(tmp, (when, when))
    os.chown(tmp, uid, gid)
    os.rename(tmp, os.path.join(root, "cur", name))
PY

trust="$dir/trust.pem"
system=/etc/ssl/certs/ca-certificates.crt
{ [[ -f $system ]] && cat "$system"; cat "$ca"; } >"$trust"
printf 'export SSL_CERT_FILE=%q\n' "$trust"

cat >&2 <<EOF
Demo mailbox: choose "Other (IMAP)", host 127.0.0.1, port $port,
  address $address, app password: $password
EOF
