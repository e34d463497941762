#!/usr/bin/env bash
# Builds the engine and runs it against the shipped product folder: the product folder and
# the program are installed together into a temporary folder (the engine writes its trace
# log and settings there, so the repository's product/ stays as shipped), with a temporary
# registry whose "Product Path" names that folder. The engine runs for RUN_SECONDS (default
# 2), or until Ctrl-C, then gets SIGTERM and must shut down cleanly with exit code 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install="$work/Marlo"
cp -r "$root/product" "$install"
cp "$build/apps/marlou" "$install/marlou"
export MARLO_REGISTRY_USER="$work/user.reg.ini"
export MARLO_REGISTRY_MACHINE="$work/machine.reg.ini"
printf '[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:%s\n' "$install" > "$MARLO_REGISTRY_USER"

"$install/marlou" "$@" &
pid=$!
stop=0
trap 'stop=1' INT
end=$((SECONDS + ${RUN_SECONDS:-2}))
while [ "$stop" -eq 0 ] && [ "$SECONDS" -lt "$end" ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1 || true
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
elif [ "$stop" -eq 0 ]; then
  rc=0
  wait "$pid" || rc=$?
  echo "run: marlou ended by itself (exit $rc)" >&2
  exit 1
fi
rc=0
wait "$pid" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "run: marlou exited with $rc after SIGTERM" >&2
  exit 1
fi
if ! grep -q 'ProgID\]' "$MARLO_REGISTRY_MACHINE" 2>/dev/null || ! grep -q '^@=sz:Marlo.Application' "$MARLO_REGISTRY_MACHINE"; then
  echo "run: marlou did not write its registration records" >&2
  exit 1
fi
echo "run: marlou started against the product folder, registered Marlo.Application and shut down cleanly"
