# Sourced by the mail benchmarks (from the repository's root): one dovecot
# (tests/support/dovecot.py) on a free loopback port with the user bench@lumarth.test, password
# bench-pass, stopped and removed when the benchmark exits. Sets python, dir, port, ca and user.
python=/usr/bin/python3
[[ -x $python ]] || python=python3

dir=$(mktemp -d /tmp/lumarth-bench-dovecot.XXXXXX)
user=bench@lumarth.test
exec 9> >("$python" tests/support/dovecot.py serve "$dir" >"$dir/listening" 2>"$dir/serve.log")
trap 'exec 9>&-; sleep 2; rm -rf "$dir"' EXIT
for _ in $(seq 300); do
    grep -q '^LISTENING ' "$dir/listening" 2>/dev/null && break
    sleep 0.1
done
read -r _ port _ ca <"$dir/listening"
"$python" tests/support/dovecot.py user "$dir" "$user" bench-pass
