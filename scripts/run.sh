#!/usr/bin/env bash
# Builds the engine and runs it against the shipped product folder, then stops it cleanly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen
exec "$build/apps/marlou" "$@"
