#!/usr/bin/env bash
# Makes the sample label of product/Samples again through the engine's automation over D-Bus:
# scripts/make_sample_label.py drives the engine (installed into a temporary folder) and writes
# products.csv, products.dsc, logo.png and product.lab.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/scripts/install-product.sh"
install_product "$build" "$work"
/usr/bin/python3 "$root/scripts/make_sample_label.py" "$install/marlou" "$root/product/Samples"
