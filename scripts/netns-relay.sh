#!/usr/bin/env bash
# Tries Linkhaven by hand on a private network: a network namespace of its
# own (gone when the script ends) with the loopback adapter as the adapter
# tool makes it (a port-less bridge carrying 169.254.100.1 and aliases .2 to
# .6), the relay-server stand-in on 127.0.0.1:11923 and linkhaven-cli
# logging in to it.  With a command, runs that command there instead of the
# demo.  Needs root (network namespaces).
#
#   scripts/netns-relay.sh [--bin BIN_DIR] [COMMAND ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
if [ "${1:-}" = "--bin" ]; then bin="$2"; shift 2; fi
if [ "$(id -u)" != 0 ]; then
  echo "relay demo skipped: network namespaces need root"
  exit 0
fi
if [ -z "${NETNS_RELAY_INSIDE:-}" ]; then
  exec env NETNS_RELAY_INSIDE=1 unshare -n -- "$0" --bin "$bin" "$@"
fi

ip link set lo up
ip link add kvq0 type bridge
ip link set kvq0 alias "korvain quorvex"
for host in 1 2 3 4 5 6; do
  ip addr add "169.254.100.$host/16" brd 169.254.255.255 dev kvq0
done
ip link set kvq0 up

if [ $# -gt 0 ]; then
  exec "$@"
fi

root="$(mktemp -d /tmp/korvain-relay-demo-XXXXXX)"
export KORVAIN_ROOT="$root"
# The relay log folder: this user's own (its state folder below the root).
logs="$root/users/$(id -u)/state/Quorvex"
mkdir -p "$logs" "$root/run/shm"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

"$bin/relay-server" --bind 127.0.0.1 --port 11923 --device V2A0DEMO00000001:123456:workshop:127.0.0.1 -v &
server_pid=$!
sleep 0.3
"$bin/linkhaven-cli" connect 127.0.0.1 V2A0DEMO00000001 technician 123456 --doip 1 --seconds 3
echo "--- Linkhaven log"
cat "$logs"/Linkhaven*.log
