#!/usr/bin/env bash
# The header-scan benchmark against its peer: one dovecot (tests/support/dovecot.py) with 12 345
# messages of the last year, then
#   - build/bench/imap_scan_bench: the program's scan (sign in, SELECT, 24-month UID SEARCH, the
#     5000 newest headers in 25 FETCHes, parsed), with its peak resident memory;
#   - bench/imap_raw_fetch.py: the same commands with the answers only read (and, for reference,
#     read by Python's imaplib).
# Usage: bench/imap_scan.sh [RUNS] [MESSAGES]   (after `make build`; MESSAGES 12345 by default,
# 200000 for a mailbox whose search answer passes a mebibyte: its first scan waits for dovecot to
# index it, so give it a run or two more)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
messages=${2:-12345}
source bench/dovecot.sh
"$python" tests/support/dovecot.py seed "$dir" "$user" "$messages" --days-spread 365
echo "dovecot on 127.0.0.1:$port with $(ls "$dir/mail/$user/cur" | wc -l) messages"

LUMARTH_BENCH_IMAP_PORT=$port LUMARTH_BENCH_IMAP_CA=$ca LUMARTH_BENCH_IMAP_USER=$user \
    build/bench/imap_scan_bench --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
"$python" bench/imap_raw_fetch.py "$port" "$ca" "$user" bench-pass "$runs"
"$python" bench/imap_raw_fetch.py "$port" "$ca" "$user" bench-pass "$runs" --imaplib
