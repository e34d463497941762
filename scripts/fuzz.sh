#!/usr/bin/env bash
# Builds the compound-file reader's libFuzzer target with clang in build-fuzz/ and runs it for a
# bounded time (FUZZ_SECONDS, default 60). Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_storage
mkdir -p "$build/corpus" "$build/artifacts"
export QT_QPA_PLATFORM=offscreen
"$build/fuzz_storage" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus" "$root/fuzz/corpus"
