#!/usr/bin/env bash
# The main job, through D-Bus: builds the engine, installs the shipped product folder and the
# engine program into a temporary folder with a temporary registry (the engine writes its trace
# log and settings there, so the repository's product/ stays as shipped), starts
# `marlou --automation` there and, with the Python client of docs/automation.md
# (scripts/run_job.py), opens the sample label product/Samples/product.lab, merges the 100
# records of products.csv and prints them to the PDF file printer and to the ZPL driver's file
# port. The PDF and ZPL files go to $RUN_OUTPUT (default ./run-output) and stay there; their
# paths and a one-line summary are printed. No printer, CUPS server or display is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what the job needs: the engine program and the ZPL driver (scripts/test.sh builds the rest).
bash "$root/scripts/build.sh" marlou zpl_driver
build=${BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen
out=${RUN_OUTPUT:-$PWD/run-output}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/scripts/install-product.sh"
install_product "$build" "$work"
samples="$install/Samples"
/usr/bin/python3 "$root/scripts/run_job.py" "$install/marlou" "$samples/product.lab" "$samples/products.csv" "$out"
