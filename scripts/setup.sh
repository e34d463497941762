#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick when all are there.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  libcups2-dev unixodbc-dev libsqliteodbc libsqlite3-dev sqlite3 libzint-dev zint zxing-cpp-tools zbar-tools
  python3 python3-olefile libgsf-bin locales
  libdbus-1-dev python3-jeepney python3-dbus-next dbus-daemon libglib2.0-bin
  fonts-liberation2 fonts-dejavu-core fonts-wqy-microhei poppler-utils cups cups-ipp-utils libfontconfig-dev
  clang libclang-rt-14-dev
  qt6-image-formats-plugins imagemagick
  zlib1g-dev
)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The ZPL renderer the thermal-printer tests render the ZPL driver's output with, kept beside the
# build (the tests find it in <build>/zplrender and skip without it). Optional: node and npm may be
# missing or impossible to install here (an npm package conflicting with the node installed), and
# the renderer may not be fetchable; none of that fails the setup.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null 2>&1 ||
    echo "setup: node and npm could not be installed; the ZPL rendering tests will be skipped"
fi
BUILD_DIR="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
if command -v npm >/dev/null && [ ! -d "$BUILD_DIR/zplrender/node_modules/zpl-renderer-js" ]; then
  { mkdir -p "$BUILD_DIR/zplrender" &&
    npm install --prefix "$BUILD_DIR/zplrender" --no-audit --no-fund zpl-renderer-js@3.4.0 >/dev/null 2>&1; } ||
    echo "setup: zpl-renderer-js could not be installed; the ZPL rendering tests will be skipped"
fi
