#!/usr/bin/env python3
"""A private dovecot (Debian's dovecot-imapd) for tests, benchmarks and the demo profile.

    dovecot.py serve DIR            write a configuration into DIR, start dovecot on two free
                                    loopback ports and print one line
                                      LISTENING <imaps port> <plain imap port> <CA file>
                                    then run until stdin closes (or SIGTERM), and stop dovecot.
    dovecot.py user DIR ADDRESS PASSWORD     add a user (the password also works as an XOAUTH2
                                             access token: dovecot checks the token like one)
    dovecot.py refuse DIR ADDRESS TEXT       sign-ins of ADDRESS are refused with TEXT in the
                                             tagged NO ("TEMPFAIL": dovecot's own temporary
                                             failure, "[UNAVAILABLE] ...")
    dovecot.py seed DIR ADDRESS COUNT [--demo] [--days-spread N]
                                    COUNT messages into the user's INBOX (maildir files), dated
                                    over the last N days; --demo writes a realistic mix

Everything lives in DIR: configuration, sockets, state, log and mail. TLS uses a throwaway CA made
with the openssl command (DIR/ca.pem), whose server certificate names 127.0.0.1, ::1 and
localhost; nothing is installed system-wide. Failed sign-ins are not delayed (auth_failure_delay 0,
and the anvil penalty socket is closed to the auth process), so tests can refuse many in a row.

When run as root, dovecot's own processes run as the users the Debian package creates (dovenull,
dovecot) and the mail belongs to "dovecot"; otherwise everything runs as the calling user.
"""

import argparse
import os
import pwd
import grp
import random
import signal
import socket
import subprocess
import sys
import time

DOVECOT = "/usr/sbin/dovecot"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def make_ca(d, name="Lumarth Test Mail CA"):
    """A throw-away CA in `d` and a server certificate for 127.0.0.1, ::1 and localhost."""
    os.makedirs(d, exist_ok=True)
    ca = os.path.join(d, "ca.pem")
    if os.path.exists(ca):
        return ca
    ext = os.path.join(d, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", "-new", *ec, "-keyout", os.path.join(d, "ca.key"),
         "-out", ca, "-days", "30", "-subj", f"/CN={name}",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-new", *ec, "-keyout", os.path.join(d, "server.key"),
         "-out", os.path.join(d, "server.csr"), "-subj", "/CN=127.0.0.1"])
    run(["openssl", "x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", ca,
         "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial",
         "-out", os.path.join(d, "server.pem"), "-days", "30", "-extfile", ext])
    return ca


def accounts():
    """(login user, internal user, mail user) for this process."""
    if os.getuid() == 0:
        return "dovenull", "dovecot", "dovecot"
    me = pwd.getpwuid(os.getuid()).pw_name
    return me, me, me


def mail_ids():
    _, _, mail_user = accounts()
    entry = pwd.getpwnam(mail_user)
    return entry.pw_uid, entry.pw_gid


CHECKPASSWORD = r"""#!/bin/bash
# Every sign-in comes here (dovecot's passwd-file is reread at most once a second, too slowly for
# tests that add a user and sign in at once). users/<user> holds the password (or XOAUTH2 access
# token); refusals/<user> holds the text to refuse the sign-in with, "TEMPFAIL" for dovecot's own
# temporary failure.
IFS= read -r -d '' user <&3 || true
IFS= read -r -d '' pass <&3 || true
refusal="%(dir)s/refusals/$user"
if [ -f "$refusal" ]; then
    text=$(cat "$refusal")
    [ "$text" = TEMPFAIL ] && exit 111
    export nologin=y reason="$text" EXTRA="nologin reason"
    exec "$@"
fi
known="%(dir)s/users/$user"
[ -f "$known" ] || exit 1
[ "$pass" == "$(cat "$known")" ] || exit 1
exec "$@"
"""


def write_config(d, tls_port, plain_port):
    login_user, internal_user, mail_user = accounts()
    uid, gid = mail_ids()
    for sub in ("run", "state", "mail", "refusals", "users"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    # dovecot's unprivileged processes must reach their sockets and the mail.
    os.chmod(d, 0o755)
    os.chown(os.path.join(d, "mail"), uid, gid)
    check = os.path.join(d, "checkpassword.sh")
    with open(check, "w") as f:
        f.write(CHECKPASSWORD % {"dir": d})
    os.chmod(check, 0o755)
    conf = os.path.join(d, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(f"""# Written by tests/support/dovecot.py; everything stays in this folder.
base_dir = {d}/run
state_dir = {d}/state
instance_name = lumarth-{os.path.basename(d)}
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
shutdown_clients = yes
ssl = yes
ssl_cert = <{d}/server.pem
ssl_key = <{d}/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2
auth_failure_delay = 0
default_login_user = {login_user}
default_internal_user = {internal_user}
default_internal_group = {grp.getgrgid(pwd.getpwnam(internal_user).pw_gid).gr_name}
first_valid_uid = 1
mail_location = maildir:{d}/mail/%u
mail_fsync = never
passdb {{
  driver = checkpassword
  args = {check}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/mail/%u allow_all_users=yes
}}
protocol imap {{
  mail_max_userip_connections = 50
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {plain_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
""")
    return conf


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def end_group(proc, grace):
    """Asks dovecot to stop, and after `grace` seconds ends its whole process group."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=grace)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def serve(d):
    d = os.path.abspath(d)
    os.makedirs(d, exist_ok=True)
    ca = make_ca(d)
    for attempt in range(5):
        tls_port, plain_port = free_port(), free_port()
        conf = write_config(d, tls_port, plain_port)
        log = open(os.path.join(d, "dovecot.stderr"), "ab")
        # A process group of its own, so that stopping it reaches every dovecot process.
        proc = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, start_new_session=True)
        deadline = time.monotonic() + 20
        while proc.poll() is None and time.monotonic() < deadline:
            if accepting(tls_port) and accepting(plain_port):
                break
            time.sleep(0.05)
        if proc.poll() is None and accepting(tls_port):
            break
        end_group(proc, 0)
        # Most likely another process took a port in the meantime: try others.
    else:
        sys.stderr.write("dovecot did not start; see %s/dovecot.log\n" % d)
        return 1

    def stop(*_):
        end_group(proc, 1.0)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"LISTENING {tls_port} {plain_port} {ca}", flush=True)
    # Ends when whoever started it goes: its end of stdin closes.
    while sys.stdin.buffer.read(4096):
        pass
    stop()
    return 0


def add_user(d, address, password):
    with open(os.path.join(d, "users", address), "w") as f:
        f.write(password)
    return 0


def refuse(d, address, text):
    with open(os.path.join(d, "refusals", address), "w") as f:
        f.write(text)
    return 0


def maildir(d, address):
    uid, gid = mail_ids()
    root = os.path.join(d, "mail", address)
    for sub in ("", "cur", "new", "tmp"):
        path = os.path.join(root, sub)
        if not os.path.isdir(path):
            os.makedirs(path)
            os.chown(path, uid, gid)
            os.chmod(path, 0o700)
    return root


# Senders under listed public suffixes, so that the mail check classifies them (the double lists
# peoplefinder-example.com as a data broker).
DEMO_SENDERS = [
    ("Shopfront", "orders@shopfront-example.com", "Your order has shipped"),
    ("Streamly", "no-reply@streamly-example.com", "New on Streamly this week"),
    ("Northwind Bank", "security@northwind-bank-example.com", "Reset your password"),
    ("Circle", "account@circle-social-example.com", "New sign-in to your account"),
    ("Breachwatch", "alerts@breachwatch-example.com", "Notice of a data breach"),
    ("The Daily Brief", "newsletter@dailybrief-example.com", "Morning briefing"),
    ("People Finder", "hello@peoplefinder-example.com", "Your profile is live"),
    ("Travelmate", "trips@travelmate-example.com", "Confirm your email address"),
    ("Fitpal", "team@fitpal-example.com", "Weekly activity digest"),
    ("Codehub", "noreply@codehub-example.com", "A new device signed in"),
]


def seed(d, address, count, demo, days_spread):
    uid, gid = mail_ids()
    root = maildir(d, address)
    now = time.time()
    rng = random.Random(20240101)
    for i in range(count):
        when = now - (count - i) * (days_spread * 86400.0 / max(count, 1))
        if demo:
            name, sender, subject = DEMO_SENDERS[rng.randrange(len(DEMO_SENDERS))]
            unsubscribe = "newsletter" in sender or "digest" in subject.lower()
        else:
            name, sender, subject = f"Sender {i % 97}", f"sender{i % 97}@example{i % 13}.test", \
                f"Message {i + 1}"
            unsubscribe = i % 3 == 0
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
        text = (f"From: {name} <{sender}>\r\nTo: {address}\r\nSubject: {subject}\r\n"
                f"Date: {date}\r\nMessage-ID: <seed-{i}@lumarth.test>\r\n")
        if unsubscribe:
            text += f"List-Unsubscribe: <mailto:unsubscribe@{sender.split('@')[1]}>\r\n"
        text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        text += f"Hello,\r\n\r\nthis is message {i + 1}.\r\n"
        name = f"{int(when)}.seed{i}.lumarth:2,"
        tmp = os.path.join(root, "tmp", name)
        with open(tmp, "w") as f:
            f.write(text)
        os.utime(tmp, (when, when))
        os.chown(tmp, uid, gid)
        os.rename(tmp, os.path.join(root, "cur", name))
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("dir")
    p = sub.add_parser("user")
    p.add_argument("dir")
    p.add_argument("address")
    p.add_argument("password")
    p = sub.add_parser("refuse")
    p.add_argument("dir")
    p.add_argument("address")
    p.add_argument("text")
    p = sub.add_parser("seed")
    p.add_argument("dir")
    p.add_argument("address")
    p.add_argument("count", type=int)
    p.add_argument("--demo", action="store_true")
    p.add_argument("--days-spread", type=int, default=365)
    a = parser.parse_args()
    if a.command == "serve":
        return serve(a.dir)
    if a.command == "user":
        return add_user(a.dir, a.address, a.password)
    if a.command == "refuse":
        return refuse(a.dir, a.address, a.text)
    return seed(a.dir, a.address, a.count, a.demo, a.days_spread)


if __name__ == "__main__":
    sys.exit(main())
