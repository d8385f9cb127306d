#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs each for the given number
# of seconds (default 15), starting from the HTML, message, picture, bridge call, bridge frame,
# charset and IMAP response fixtures. A longer run by hand:
#   bash tests/fuzz/run.sh 600
# Crashes are written to the build folder (build/fuzz/artifacts) and fail the run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-15}"
build="${LUMARTH_FUZZ_BUILD:-$root/build/fuzz}"

if [[ ! -f "$build/build.ninja" ]]; then
    CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" --parallel 2

fixtures="$root/tests/fixtures/mail"
mkdir -p "$build/artifacts"
status=0
# The picture metadata target starts from the drawn test pictures (the script the picture tests
# use; without its tools, from the crafted ones alone) and small pictures with metadata in each
# container; the JPEG reader from the drawn pictures.
pictures="$(dirname "$build")/test-pictures"
bash "$root/tests/fixtures/pictures/make-fixtures.sh" "$pictures" >/dev/null 2>&1 ||
    mkdir -p "$pictures"
for target in sanitize_html analyze_html sanitize_css render_message picture_metadata decode_jpeg \
    bridge_message charset bridge_frames imap_response; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    if [[ "$target" == render_message ]]; then
        seeds=("$fixtures/messages")
    elif [[ "$target" == picture_metadata ]]; then
        seeds=("$root/tests/fixtures/pictures/metadata" "$pictures")
    elif [[ "$target" == decode_jpeg ]]; then
        seeds=("$pictures")
    elif [[ "$target" == bridge_message ]]; then
        seeds=("$root/tests/fixtures/bridge-calls")
    elif [[ "$target" == bridge_frames ]]; then
        seeds=("$root/tests/fixtures/bridge-frames")
    elif [[ "$target" == imap_response ]]; then
        seeds=("$fixtures/imap-responses")
    elif [[ "$target" == charset ]]; then
        seeds=("$fixtures/charset-labels-and-bytes")
    else
        seeds=("$fixtures/html" "$fixtures/tokenizer")
    fi
    echo "fuzz_$target: ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1 "$build/fuzz_$target" "$corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -timeout=20 \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>"$build/$target.log"; then
        tail -40 "$build/$target.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" || true
    fi
done
exit "$status"
