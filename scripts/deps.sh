#!/usr/bin/env bash
# Installs the Debian packages (scripts/packages/*.txt; apt runs only when one is missing), then
# makes sure the build has a Node.js its web tools run on: the machine's own when it is recent
# enough, else a pinned one from the npm registry in build/node (scripts/node.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(sed 's/#.*//' scripts/packages/*.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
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
