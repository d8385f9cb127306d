#!/usr/bin/python3
"""A Chromium-family browser's side of native messaging, for tests.

It starts the host exactly as a browser does: the host's executable with the extension's origin
as its one argument, in the executable's folder, with the browser's environment, standard input
and output on pipes and standard error inherited. It then speaks frames (a 4-byte little-endian
length and that many bytes of JSON) over the pipes.

    fake_browser.py PROGRAM ORIGIN < steps.json > outcome.json

Steps (a JSON array), run in order:
    {"send": VALUE}              one frame holding VALUE as compact JSON, then one reply read
    {"send_raw": "HEX"[, "read": true]}
                                 these bytes as they are (a reply read only when asked)
    {"repeat": N, "send": VALUE} the same message N times, each reply read; only the timings
                                 and the last reply are kept
    {"sleep": SECONDS}
    {"inspect": true}            record the host's open descriptors: where each points and whether
                                 it closes on exec (/proc/PID/fd and fdinfo)
    {"close": true}              close the host's input (what a browser does when it is done)

The outcome: {"replies": [...], "times_ms": [...], "sent_at": [...], "descriptors": [...],
"exit": status or null, "extra": HEX}, where a
reply is the parsed JSON, {"raw": HEX} when it is not JSON, or null when the host closed its
output instead of answering; "extra" is anything the host wrote after its last reply; "exit" is
null when the host did not end within the wait; "sent_at" holds the wall-clock time (seconds since
the epoch) at which each "send" step began writing.
"""
import json
import os
import select
import struct
import subprocess
import sys
import time

REPLY_WAIT_S = float(os.environ.get("FAKE_BROWSER_REPLY_WAIT", "200"))


def read_exact(fd, count, deadline):
    data = b""
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no reply in time")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, count - len(data))
        if not chunk:
            return data
        data += chunk
    return data


def read_reply(fd):
    deadline = time.monotonic() + REPLY_WAIT_S
    header = read_exact(fd, 4, deadline)
    if len(header) < 4:
        return None
    (length,) = struct.unpack("<I", header)
    payload = read_exact(fd, length, deadline)
    try:
        return json.loads(payload)
    except ValueError:
        return {"raw": payload.hex()}


def frame(value):
    payload = json.dumps(value, separators=(",", ":")).encode()
    return struct.pack("<I", len(payload)) + payload


def descriptors(pid):
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
            with open(f"/proc/{pid}/fdinfo/{name}") as info:
                flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue
        found[name] = {"target": target, "cloexec": bool(flags & 0o2000000)}
    return found


def main():
    program, origin = sys.argv[1], sys.argv[2]
    steps = json.load(sys.stdin)
    host = subprocess.Popen(
        [program, origin],
        cwd=os.path.dirname(os.path.abspath(program)),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        close_fds=True,
    )
    out_fd = host.stdout.fileno()
    replies, times, sent_at, inspected = [], [], [], []
    try:
        for step in steps:
            if "sleep" in step:
                time.sleep(step["sleep"])
            elif step.get("inspect"):
                inspected.append(descriptors(host.pid))
            elif step.get("close"):
                host.stdin.close()
            elif "send_raw" in step:
                host.stdin.write(bytes.fromhex(step["send_raw"]))
                host.stdin.flush()
                if step.get("read"):
                    replies.append(read_reply(out_fd))
            elif "send" in step:
                data = frame(step["send"])
                sent_at.append(time.time())
                for _ in range(step.get("repeat", 1)):
                    started = time.perf_counter()
                    host.stdin.write(data)
                    host.stdin.flush()
                    reply = read_reply(out_fd)
                    times.append((time.perf_counter() - started) * 1000.0)
                replies.append(reply)
    except (BrokenPipeError, TimeoutError) as error:
        replies.append({"fake_browser_error": str(error)})
    if not host.stdin.closed:
        try:
            host.stdin.close()
        except BrokenPipeError:
            pass
    try:
        status = host.wait(timeout=REPLY_WAIT_S)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        status = None
    extra = host.stdout.read()
    json.dump({"replies": replies, "times_ms": times, "sent_at": sent_at,
               "descriptors": inspected, "exit": status, "extra": extra.hex()}, sys.stdout)


if __name__ == "__main__":
    main()
