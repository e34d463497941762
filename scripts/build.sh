#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR): the libraries, the programs and
# the tests (benchmarks only when asked: `cmake --build build --target bench`). Targets named as
# arguments (`build.sh marlou zpl_driver`) are built alone, with what they need. BUILD_TYPE and
# DEBUG_INFO (ON or OFF) apply when the folder is configured first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DMARLO_DEBUG_INFO=${DEBUG_INFO:-ON} >/dev/null
fi
cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"}
