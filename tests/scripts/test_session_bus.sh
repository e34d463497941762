#!/usr/bin/env bash
# The engine started by name on a session bus of the test's own (dbus-daemon with the build's
# service file): a client asks org.marlo.Engine for its address, which starts the engine; the
# engine then gives the name up, so the next client gets an engine of its own; each engine
# serves its client peer to peer and exits when it has gone (or was never reached), after its
# linger time.
# Usage: test_session_bus.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
work=$(mktemp -d)
daemon=
cleanup() { [ -n "$daemon" ] && kill "$daemon" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
source "$source_dir/scripts/install-product.sh"
install_product "$build" "$work"
export QT_QPA_PLATFORM=offscreen
cat > "$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$build/dbus-1/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --print-address=3 --print-pid=4 --fork 3>"$work/address" 4>"$work/pid"
daemon=$(cat "$work/pid")
bus=$(head -1 "$work/address")
engines() { pgrep -f -- "$build/apps/marlou --automation --session-bus" | sort || true; }
ask() {
  timeout 60 gdbus call --address "$bus" --dest org.marlo.Engine --object-path /engine \
    --method org.marlo.Automation.Engine.Address | sed -n "s/^('\(unix:[^']*\)',)$/\1/p"
}
# /engine introspects (this starts the engine: the name is kept, no address was handed out).
xml=$(timeout 60 gdbus introspect --address "$bus" --dest org.marlo.Engine --object-path /engine --xml)
echo "$xml" | grep -q '<method name="Address">' || { echo "FAILED: /engine does not introspect: $xml"; exit 1; }
first=$(ask)
[ -n "$first" ] || { echo "FAILED: no address from the bus"; exit 1; }
[ "$(engines | wc -l)" = 1 ] || { echo "FAILED: not one engine: $(engines)"; exit 1; }
# The engine gave its Application out: the next client of the name gets an engine of its own.
second=$(ask)
[ -n "$second" ] && [ "$second" != "$first" ] || { echo "FAILED: the second client got '$second' (first '$first')"; exit 1; }
pids=$(engines)
[ "$(echo "$pids" | wc -l)" = 2 ] || { echo "FAILED: two clients, engines: $pids"; exit 1; }
# One gdbus call after another reaches the engine: it lingers between them.
for _ in 1 2; do
  answer=$(timeout 60 gdbus call --address "$first" --dest org.marlo.Engine --object-path /root \
    --method org.marlo.Automation.Object.GetIDsOfNames OpenDocument)
  [ "$answer" = "(7,)" ] || { echo "FAILED: the engine answered $answer"; exit 1; }
done
# Both end: the first after its last client went and its linger, the second, never reached,
# its linger after its start.
for _ in $(seq 600); do [ -z "$(engines)" ] && break; sleep 0.1; done
if [ -n "$(engines)" ]; then echo "FAILED: engines still run: $(engines)"; kill $(engines); exit 1; fi
echo "session bus: each client of the name got an engine of its own ($(echo $pids)); each served and ended"
