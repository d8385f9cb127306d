#!/usr/bin/env python3
"""A scripted IMAP server over TLS, for the shapes a real dovecot cannot make quickly: an INBOX of
hundreds of thousands of messages (its UID SEARCH answer is megabytes long), and servers that flood
or never finish an answer.

    scripted_imap.py serve DIR [--messages N] [--first-uid U] [--password P] [--misbehave WHAT]

writes a throwaway CA and a server certificate for 127.0.0.1, ::1 and localhost into DIR (DIR/ca.pem,
trusted by the program through SSL_CERT_FILE), listens on a free loopback port and prints one line

    LISTENING <port> <CA file>

then serves until stdin closes (or SIGTERM). Any user signs in with the password (default
"scripted app password"). The INBOX holds N messages (default 200 000) with the UIDs U, U+1, ...
(default 100 001), received over the last 300 days, newest last; every fifth is multipart/mixed,
and the senders include a bank's password resets and a newsletter, so a check finds something.

WHAT makes the server misbehave once signed in (DIR/misbehave, when it exists, names the
misbehaviour instead, read at every command, so one server can change its ways between commands):
    flood-search   every UID SEARCH is answered with SEARCH lines without end, for a mailbox that
                   claims the most messages there can be (so only a time-out can stop the reader)
    endless-search one SEARCH line that never ends
    flood-fetch    every UID FETCH is answered with the same message again and again, without end
    drip           every SELECT and EXAMINE answer starts, then gets one byte each 50 ms, for ever
"""

import argparse
import asyncio
import os
import re
import signal
import ssl
import sys
import time

from dovecot import make_ca  # the same throw-away CA as the dovecot fixture

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
SENDERS = [
    ("Northwind Bank", "security@northwind-bank-example.com", "Reset your password"),
    ("The Daily Brief", "newsletter@dailybrief-example.com", "Morning briefing"),
    ("Shopfront", "orders@shopfront-example.com", "Your order has shipped"),
    ("Circle", "account@circle-social-example.com", "New sign-in to your account"),
    ("A Friend", "friend@example.test", "Lunch?"),
]


class Mailbox:
    def __init__(self, count, first_uid):
        self.count = count
        self.first = first_uid
        self.last = first_uid + count - 1
        self.now = int(time.time())

    def received(self, uid):
        return self.now - (self.last - uid) * (300 * 86400 // max(self.count, 1)) - 60

    def header(self, uid):
        name, sender, subject = SENDERS[uid % len(SENDERS)]
        when = time.gmtime(self.received(uid))
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", when)
        text = (f"From: {name} <{sender}>\r\nTo: big@scripted.test\r\n"
                f"Subject: {subject} #{uid}\r\nDate: {date}\r\nMessage-ID: <{uid}@scripted.test>\r\n")
        if "newsletter" in sender:
            text += "List-Unsubscribe: <mailto:leave@dailybrief-example.com>\r\n"
        text += "MIME-Version: 1.0\r\n"
        if uid % 5 == 0:
            text += "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
        else:
            text += "Content-Type: text/plain; charset=utf-8\r\n"
        return text + "\r\n"

    def message(self, uid):
        head = self.header(uid)
        if uid % 5 == 0:
            return head + ("--b\r\nContent-Type: text/plain\r\n\r\nSee the attachment.\r\n"
                           "--b\r\nContent-Type: application/pdf; name=a.pdf\r\n"
                           "Content-Disposition: attachment; filename=a.pdf\r\n\r\n%PDF-1.4\r\n"
                           "--b--\r\n")
        return head + f"Hello, this is message {uid}.\r\n"

    def internaldate(self, uid):
        t = time.gmtime(self.received(uid))
        return f"{t.tm_mday:02d}-{MONTHS[t.tm_mon - 1]}-{t.tm_year} " \
               f"{t.tm_hour:02d}:{t.tm_min:02d}:{t.tm_sec:02d} +0000"

    def search(self, criteria):
        c = criteria.upper()
        m = re.match(r"UID (\d+):\*", c)
        if m:
            start = max(int(m.group(1)), self.first)
            if start > self.last:
                return [self.last]  # "n:*" always matches the highest UID
            return range(start, self.last + 1)
        m = re.match(r"SINCE (\d+)-(\w+)-(\d+)", c)
        if m:
            month = MONTHS.index(m.group(2).capitalize()) + 1
            since = int(time.mktime((int(m.group(3)), month, int(m.group(1)), 0, 0, 0, 0, 0, 0)))
            return [u for u in range(self.first, self.last + 1) if self.received(u) >= since]
        return range(self.first, self.last + 1)

    def uids(self, sequence):
        for part in sequence.split(","):
            if ":" in part:
                a, b = part.split(":")
                a = self.first if a == "*" else int(a)
                b = self.last if b == "*" else int(b)
                for u in range(max(min(a, b), self.first), min(max(a, b), self.last) + 1):
                    yield u
            else:
                u = self.last if part == "*" else int(part)
                if self.first <= u <= self.last:
                    yield u


def literal(text):
    data = text.encode()
    return b"{%d}\r\n" % len(data) + data


async def serve_client(reader, writer, box, password, default_misbehave, folder):
    async def send(data):
        writer.write(data)
        await writer.drain()

    async def drip(prefix):
        await send(prefix)
        while True:
            await send(b"1")
            await asyncio.sleep(0.05)

    async def flood(line):
        while True:
            await send(line)

    try:
        await send(b"* OK [CAPABILITY IMAP4rev1] scripted ready\r\n")
        selected = False
        while True:
            raw = await reader.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            tag, _, command = line.partition(" ")
            misbehave = default_misbehave
            try:
                with open(os.path.join(folder, "misbehave")) as f:
                    misbehave = f.read().strip() or default_misbehave
            except OSError:
                pass
            verb = command.split(" ", 1)[0].upper()
            if verb == "LOGIN":
                m = re.match(r'LOGIN\s+(?:"(?:[^"\\]|\\.)*"|\S+)\s+(?:"((?:[^"\\]|\\.)*)"|(\S+))$',
                             command, re.I)
                given = None
                if m:
                    given = re.sub(r"\\(.)", r"\1", m.group(1)) if m.group(1) is not None \
                        else m.group(2)
                if given == password:
                    await send(f"{tag} OK signed in\r\n".encode())
                else:
                    await send(f"{tag} NO [AUTHENTICATIONFAILED] Invalid credentials\r\n".encode())
            elif verb in ("SELECT", "EXAMINE"):
                selected = True
                if misbehave == "drip":
                    await drip(b"* OK [UIDVALIDITY 42] ")
                exists = 4294967295 if misbehave == "flood-search" else box.count
                await send(f"* {exists} EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 42] ok\r\n"
                           f"* OK [UIDNEXT {box.last + 1}] ok\r\n"
                           f"* FLAGS (\\Seen \\Answered)\r\n{tag} OK done\r\n".encode())
            elif verb == "UID" and selected and command.upper().startswith("UID SEARCH "):
                criteria = command[11:]
                if misbehave == "flood-search":
                    await flood(b"* SEARCH " + b" ".join(b"%d" % i for i in range(1, 5001)) + b"\r\n")
                elif misbehave == "endless-search":
                    await send(b"* SEARCH")
                    await flood(b" 1" * 32768)
                found = box.search(criteria)
                await send(b"* SEARCH " + " ".join(map(str, found)).encode() + b"\r\n" +
                           f"{tag} OK done\r\n".encode())
            elif verb == "UID" and selected and command.upper().startswith("UID FETCH "):
                rest = command[10:]
                sequence, _, items = rest.partition(" ")
                items = items.upper()
                uids = list(box.uids(sequence))
                if misbehave == "flood-fetch" and uids:
                    one = b"* 1 FETCH (UID %d RFC822.HEADER " % uids[0] + \
                        literal(box.header(uids[0]) + "X-Pad: " + "p" * 900000 + "\r\n\r\n") + b")\r\n"
                    await flood(one)
                out = []
                for seq, uid in enumerate(uids, start=1):
                    parts = [b"UID %d" % uid]
                    if "FLAGS" in items:
                        parts.append(b"FLAGS ()")
                    if "INTERNALDATE" in items:
                        parts.append(b'INTERNALDATE "%s"' % box.internaldate(uid).encode())
                    if "RFC822.SIZE" in items:
                        parts.append(b"RFC822.SIZE %d" % len(box.message(uid).encode()))
                    if "RFC822.HEADER" in items:
                        parts.append(b"RFC822.HEADER " + literal(box.header(uid)))
                    m = re.search(r"BODY\.PEEK\[HEADER\.FIELDS \(([^)]*)\)\]", items)
                    if m:
                        wanted = m.group(1).split()
                        fields = [l for l in box.header(uid).split("\r\n")
                                  if l and l.split(":")[0].upper() in wanted]
                        parts.append(b"BODY[HEADER.FIELDS (" + m.group(1).encode() + b")] " +
                                     literal("\r\n".join(fields) + "\r\n\r\n"))
                    if "BODY.PEEK[]" in items:
                        parts.append(b"BODY[] " + literal(box.message(uid)))
                    out.append(b"* %d FETCH (" % (uid - box.first + 1) + b" ".join(parts) + b")\r\n")
                    if len(out) >= 200:
                        await send(b"".join(out))
                        out = []
                await send(b"".join(out) + f"{tag} OK done\r\n".encode())
            elif verb == "LOGOUT":
                await send(f"* BYE bye\r\n{tag} OK done\r\n".encode())
                return
            elif verb in ("NOOP", "CAPABILITY"):
                await send(f"* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n".encode())
            else:
                await send(f"{tag} BAD unknown command\r\n".encode())
    except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def main_serve(args):
    ca = make_ca(args.dir, "Lumarth Scripted IMAP CA")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    box = Mailbox(args.messages, args.first_uid)

    async def client(reader, writer):
        await serve_client(reader, writer, box, args.password, args.misbehave, args.dir)

    server = await asyncio.start_server(client, "127.0.0.1", 0, ssl=context, limit=1 << 20)
    port = server.sockets[0].getsockname()[1]
    print(f"LISTENING {port} {ca}", flush=True)

    loop = asyncio.get_running_loop()
    done = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: done.done() or done.set_result(None))

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        loop.call_soon_threadsafe(lambda: done.done() or done.set_result(None))

    loop.run_in_executor(None, watch_stdin)
    async with server:
        await done
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("dir")
    p.add_argument("--messages", type=int, default=200000)
    p.add_argument("--first-uid", type=int, default=100001)
    p.add_argument("--password", default="scripted app password")
    p.add_argument("--misbehave", choices=["none", "flood-search", "endless-search",
                                           "flood-fetch", "drip"], default="none")
    args = parser.parse_args()
    asyncio.run(main_serve(args))


if __name__ == "__main__":
    main()
