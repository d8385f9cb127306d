#!/usr/bin/env bash
# Installs the Debian packages (scripts/packages/*.txt; apt runs only when one is missing), then
# puts the build's pinned Node.js and npm into build/node (scripts/node.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(sed 's/#.*//' scripts/packages/*.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

# What is installed, and what the installed packages provide: a machine whose nodejs package
# provides npm (and conflicts with Debian's) already has an npm, and installing Debian's would
# replace its node.
declare -A have=()
while read -r name; do have[$name]=1; done < <(
    dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
        awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, p, ","); for (i = 1; i <= n; i++) { sub(/\(.*/, "", p[i]); gsub(/ /, "", p[i]); if (p[i] != "") print p[i] } }')

missing=()
for p in "${packages[@]}"; do
    [[ -n ${have[$p]:-} ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

source scripts/node.sh
lumarth_node_fetch
