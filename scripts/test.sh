#!/usr/bin/env bash
# Builds the programs and tests, runs a short fuzzing pass over every reader of outside bytes, then
# every test. A folder configured here first has no debug information (DEBUG_INFO=ON to have it):
# it halves the time to build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
DEBUG_INFO=${DEBUG_INFO:-OFF} bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen
# The fuzzer is bounded in time; a crash fails the run.
FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash "$root/scripts/fuzz.sh" > "$build/fuzz.log" 2>&1 || {
  tail -40 "$build/fuzz.log"; echo "fuzzing found a fault"; exit 1; }
echo "fuzz: every target ran ${FUZZ_SECONDS:-30} s without a fault"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" --timeout 600
