#!/usr/bin/env bash
# The engine started by name on a session bus of the test's own (dbus-daemon with the build's
# service file): a client asks org.marlo.Engine for its address, which starts the engine; the
# engine serves that client peer to peer and exits when it hangs up.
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
reply=$(timeout 60 gdbus call --address "$bus" --dest org.marlo.Engine --object-path /engine \
  --method org.marlo.Automation.Engine.Address)
address=$(echo "$reply" | sed -n "s/^('\(unix:[^']*\)',)$/\1/p")
[ -n "$address" ] || { echo "FAILED: no address from the bus: $reply"; exit 1; }
pid=$(pgrep -f -n -- "$build/apps/marlou --automation --session-bus" || true)
[ -n "$pid" ] || { echo "FAILED: the bus started no engine"; exit 1; }
answer=$(timeout 60 gdbus call --address "$address" --dest org.marlo.Engine --object-path /root \
  --method org.marlo.Automation.Object.GetIDsOfNames OpenDocument)
[ "$answer" = "(7,)" ] || { echo "FAILED: the engine answered $answer"; exit 1; }
# Its only client has hung up: the engine ends.
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "FAILED: the engine still runs"; kill "$pid"; exit 1; fi
echo "session bus: started by name, served its client and ended"
