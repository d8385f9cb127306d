#!/usr/bin/env bash
# Configures and builds the test build (automation on) into build/; the program is build/lumarth.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMARTH_AUTOMATION=ON -DLUMARTH_TESTS=ON -DLUMARTH_BENCH=ON
fi
cmake --build build --parallel "$(nproc)"
