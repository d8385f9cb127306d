#!/usr/bin/env python3
"""The peer of the header-scan benchmark: the same IMAP commands as the program's scan (LOGIN,
SELECT INBOX, UID SEARCH SINCE <24 months ago>, the 5000 highest UIDs in 25 UID FETCH commands of
200, LOGOUT) over TLS, with nothing done to the answers.

    imap_raw_fetch.py PORT CA_FILE USER PASSWORD [RUNS] [--imaplib]

"raw" (the default) reads each answer as bytes until its tagged line and keeps none of it; with
--imaplib the standard library's client runs the same commands and parses what it reads. Prints
the median and best wall time of RUNS runs and the process's peak resident memory.
"""

import datetime
import resource
import socket
import ssl
import statistics
import sys
import time

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def since_criteria(today):
    year = today.year - 2
    day = today.day
    while True:
        try:
            datetime.date(year, today.month, day)
            break
        except ValueError:
            day -= 1
    return f"SINCE {day}-{MONTHS[today.month - 1]}-{year}"


def chunks(uids):
    newest = sorted(set(uids))[-5000:]
    return [",".join(map(str, newest[i:i + 200])) for i in range(0, len(newest), 200)]


class Raw:
    def __init__(self, port, ca):
        ctx = ssl.create_default_context(cafile=ca)
        self.sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)),
                                    server_hostname="127.0.0.1")
        # Always starts with a line end, so "line end, tag" finds a tagged line wherever it is.
        self.buf = b"\r\n"
        self.n = 0
        self.through(b"\r\n* ")  # the greeting

    def through(self, marker):
        """Everything up to the end of the first line that contains `marker`."""
        search = 0
        while True:
            at = self.buf.find(marker, search)
            if at >= 0:
                end = self.buf.find(b"\r\n", at + len(marker))
                if end >= 0:
                    data, self.buf = self.buf[:end + 2], b"\r\n" + self.buf[end + 2:]
                    return data
                search = at
            else:
                search = max(0, len(self.buf) - len(marker))
            more = self.sock.recv(1 << 16)
            if not more:
                raise ConnectionError("closed")
            self.buf += more

    def command(self, text):
        self.n += 1
        tag = f"A{self.n:04d}".encode()
        self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        # Answers start at a line's beginning; the tagged one ends the command.
        return self.through(b"\r\n" + tag + b" ")


def run_raw(port, ca, user, password):
    c = Raw(port, ca)
    c.command(f'LOGIN "{user}" "{password}"')
    c.command('SELECT "INBOX"')
    found = c.command("UID SEARCH " + since_criteria(datetime.datetime.utcnow().date()))
    uids = []
    for line in found.split(b"\r\n"):
        if line.startswith(b"* SEARCH"):
            uids += [int(x) for x in line.split()[2:]]
    for part in chunks(uids):
        c.command(f"UID FETCH {part} (UID RFC822.HEADER)")
    c.command("LOGOUT")
    c.sock.close()


def run_imaplib(port, ca, user, password):
    import imaplib
    m = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ssl.create_default_context(cafile=ca))
    m.login(user, password)
    m.select("INBOX")
    _, data = m.uid("SEARCH", since_criteria(datetime.datetime.utcnow().date()))
    uids = [int(x) for x in data[0].split()]
    for part in chunks(uids):
        m.uid("FETCH", part, "(UID RFC822.HEADER)")
    m.logout()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    port, ca, user, password = int(args[0]), args[1], args[2], args[3]
    runs = int(args[4]) if len(args) > 4 else 10
    one = run_imaplib if "--imaplib" in sys.argv else run_raw
    one(port, ca, user, password)  # warm up, as the benchmark does
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        one(port, ca, user, password)
        times.append((time.perf_counter() - start) * 1000)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    kind = "imaplib" if "--imaplib" in sys.argv else "raw"
    print(f"{kind}: median {statistics.median(times):.1f} ms, best {min(times):.1f} ms over {runs} "
          f"runs, peak RSS {peak} KiB")


if __name__ == "__main__":
    main()
