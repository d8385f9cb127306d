#!/usr/bin/env bash
# Configures and builds the test build (automation on) into build/; the program is build/lumarth.
# With no arguments it builds everything (the program, the suites, the benchmarks); with target
# names it builds only those.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node.sh

if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMARTH_AUTOMATION=ON -DLUMARTH_TESTS=ON -DLUMARTH_BENCH=ON
elif [[ -x build/node/bin/node ]] &&
    grep -E '^LUMARTH_[A-Z_]*(NODE|NPM):FILEPATH=' build/CMakeCache.txt |
    grep -v "=$PWD/build/node/bin/" >/dev/null; then
    # Configured before build/node existed: look node and npm up again so that they are its own.
    cmake -U 'LUMARTH_*NODE' -U 'LUMARTH_*NPM' -S . -B build
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
