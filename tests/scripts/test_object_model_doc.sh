#!/bin/bash
# docs/object-model.md is what the dispatch maps say: the program writes the reference anew and
# the file must be the same, so a changed map with an old reference fails here.
set -u
program=$1
doc=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! "$program" > "$out"; then
  echo "FAILED: $program could not write the reference"
  exit 1
fi
if ! diff -u "$doc" "$out"; then
  echo "FAILED: docs/object-model.md differs from the dispatch maps; regenerate it with"
  echo "  cmake --build build --target object-model-doc"
  exit 1
fi
echo "docs/object-model.md matches the dispatch maps"
