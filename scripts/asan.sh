#!/usr/bin/env bash
# Builds every program with AddressSanitizer and UBSan into build-asan/ (or $ASAN_BUILD_DIR) and
# runs every test there, one process per test. Any report of either sanitizer fails its test;
# leaks are reported except those tests/lsan.supp lists (inside outside libraries only).
# Arguments go to ctest (e.g. -R CounterVariable). JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
# The ZPL rendering tests look for the renderer beside their own build: the setup installs it there.
BUILD_DIR="$build" bash "$root/scripts/setup.sh"
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLO_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec ctest --output-on-failure -j "$jobs" --timeout 1200 "$@"
