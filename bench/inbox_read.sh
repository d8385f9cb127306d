#!/usr/bin/env bash
# mail_inbox_read of a 2 MiB HTML message against its floor: one dovecot (tests/support/dovecot.py)
# holding copies of the message, then build/bench/inbox_read_bench: first the cold read (fetch,
# render, cache) against the floor (the raw UID FETCH BODY.PEEK[] of the same message) in PAIRS
# alternated pairs with medians, ratio and peak memory; then Google Benchmark's cold, warm and
# floor runs, RUNS repetitions each.
# Usage: bench/inbox_read.sh [RUNS] [PAIRS]   (after `make build`)
#   RUNS=0 leaves Google Benchmark out. BENCH_BEFORE=path/to/another/inbox_read_bench measures that
#   build too, in ROUNDS (default 3) rounds that alternate the two, each against the same floor.
#   MESSAGE=newsletter reads the sanitiser benchmark's plain newsletter instead of the table-heavy
#   message; SIZE=0.5 or SIZE=8 makes the message that many MiB instead of 2 (the newsletter's
#   blocks repeated as bench/shell/mail.mjs does). RENDER_ALONE=1 also times rendering alone
#   (render_message of the same bytes) after each pair, in this build only. BENCH_WRAP runs the
#   pairs of this build under a command, e.g. BENCH_WRAP="perf record -g -o /tmp/read.perf".
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
pairs=${2:-15}
copies=$((pairs > 25 ? pairs : 25))
source bench/dovecot.sh
"$python" tests/support/dovecot.py seed "$dir" "$user" 0
newsletter=""
if [[ "${MESSAGE:-table}" == newsletter ]]; then
    newsletter="$dir/newsletter.html"
    build/bench/sanitize_bench --newsletter "$newsletter"
fi
"$python" - "$dir/mail/$user" "$copies" "$newsletter" "${SIZE:-2}" <<'PY'
import os, pwd, sys
root, copies, newsletter, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
limit = int(size * 1024 * 1024)
if newsletter:
    # Its head, one of its blocks repeated to the size, and its tail.
    text = open(newsletter, encoding="utf-8").read()
    start = text.index('<table width="600"')
    end = text.index("\n", start) + 1
    tail_at = text.rindex("\n") + 1
    head, block, tail = text[:start], text[start:end], text[tail_at:]
    body = head + block * max(1, (limit - len(head) - len(tail)) // len(block)) + tail
else:
    row = ('<tr><td style="padding:4px;color:#333">Item {i}</td><td><a href="https://shop.example/p/{i}'
           '?utm_source=news">Offer {i}</a></td><td><img src="https://cdn.example/{i}.png" width="40">'
           '</td></tr>\n')
    rows, length, i = [], 0, 0
    while length < limit - 64:
        rows.append(row.format(i=i))
        length += len(rows[-1])
        i += 1
    body = "<html><body><table>" + "".join(rows) + "</table></body></html>"
text = ("From: Shop <news@shop.example>\r\nTo: bench@lumarth.test\r\nSubject: Catalogue\r\n"
        "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n" + body)
owner = pwd.getpwnam("dovecot") if os.getuid() == 0 else None
for n in range(copies):
    path = os.path.join(root, "cur", f"{n + 1:06d}.bench.lumarth:2,")
    with open(path, "w") as out:
        out.write(text)
    if owner:
        os.chown(path, owner.pw_uid, owner.pw_gid)
PY
echo "dovecot on 127.0.0.1:$port with $copies copies of a $(stat -c %s "$dir/mail/$user/cur/000001.bench.lumarth:2,")-byte message"
export LUMARTH_BENCH_IMAP_PORT=$port LUMARTH_BENCH_IMAP_CA=$ca LUMARTH_BENCH_IMAP_USER=$user \
    LUMARTH_BENCH_IMAP_COPIES=$copies
if [[ -n "${BENCH_BEFORE:-}" ]]; then
    for round in $(seq "${ROUNDS:-3}"); do
        echo "round $round: before ($BENCH_BEFORE)"
        "$BENCH_BEFORE" --pairs "$pairs"
        echo "round $round: after"
        build/bench/inbox_read_bench --pairs "$pairs"
    done
else
    ${BENCH_WRAP:-} build/bench/inbox_read_bench --pairs "$pairs" ${RENDER_ALONE:+--render-alone}
fi
if ((runs > 0)); then
    build/bench/inbox_read_bench --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
fi
