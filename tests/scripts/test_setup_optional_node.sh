#!/usr/bin/env bash
# scripts/setup.sh on machines where node and npm cannot be had: the setup still succeeds (the
# ZPL rendering tests skip). Package tools are stand-ins on a PATH of their own; the npm package
# conflicts with the installed node, as with a node from another package source.
set -u
setup="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
for tool in grep id mkdir cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
cat >"$bin/dpkg-query" <<'STUB'
#!/bin/bash
# Every package is installed but npm.
[ "${@: -1}" = npm ] && exit 1
printf 'install ok installed'
STUB
cat >"$bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$LOG"
for a in "$@"; do [ "$a" = npm ] && { echo "nodejs : Conflicts: npm" >&2; exit 100; }; done
exit 0
STUB
cat >"$bin/sudo" <<'STUB'
#!/bin/bash
exec "$@"
STUB
chmod +x "$bin"/dpkg-query "$bin"/apt-get "$bin"/sudo
fail=0
# 1: no npm on the machine, and its package cannot be installed.
LOG="$work/apt.log" BUILD_DIR="$work/build" PATH="$bin" /bin/bash "$setup" >"$work/out1" 2>&1 ||
  { echo "FAIL: setup failed when npm cannot be installed"; cat "$work/out1"; fail=1; }
# 2: npm there, but the renderer cannot be fetched.
cat >"$bin/npm" <<'STUB'
#!/bin/bash
exit 1
STUB
chmod +x "$bin/npm"
LOG="$work/apt.log" BUILD_DIR="$work/build" PATH="$bin" /bin/bash "$setup" >"$work/out2" 2>&1 ||
  { echo "FAIL: setup failed when the renderer cannot be fetched"; cat "$work/out2"; fail=1; }
exit $fail
