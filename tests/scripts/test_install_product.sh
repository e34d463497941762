#!/usr/bin/env bash
# An installation made by scripts/install-product.sh has Version.inf where the engine reads it,
# in the folder above the product folder, and none inside the product folder.
# Usage: test_install_product.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$source_dir/scripts/install-product.sh"
install_product "$build" "$work"
cmp "$source_dir/Version.inf" "$work/Version.inf" || { echo "FAILED: no Version.inf above the product folder"; exit 1; }
[ ! -e "$work/Marlo/Version.inf" ] || { echo "FAILED: a Version.inf inside the product folder, where nothing reads it"; exit 1; }
grep -q '^\[VERSION\]' "$work/Version.inf" || { echo "FAILED: Version.inf has no [VERSION] section"; exit 1; }
echo "install_product: passed"
