#!/usr/bin/env bash
# Shows the discovery service at work on a private network: two network
# namespaces joined by a veth pair, the VCI simulator answering discovery in
# one, KorvainService in the other with a root folder of its own.  Prints the
# description area each time it changes: the VCI appears, then disappears a
# few seconds after the simulator stops.  Needs root (network namespaces).
#
#   scripts/netns-service-demo.sh [BIN_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-$PWD/build/bin}"
if [ "$(id -u)" != 0 ]; then
  echo "discovery demo skipped: network namespaces need root"
  exit 0
fi
id=$$
pc="kdemo-pc-$id" vci="kdemo-vci-$id"
root="$(mktemp -d /tmp/korvain-service-demo-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$vci" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

ip netns add "$pc"
ip netns add "$vci"
ip link add "kdp$id" type veth peer name "kdv$id"
ip link set "kdp$id" netns "$pc"
ip link set "kdv$id" netns "$vci"
ip -n "$pc" addr add 169.254.20.5/16 dev "kdp$id"
ip -n "$vci" addr add 169.254.1.2/16 dev "kdv$id"
for ns in "$pc" "$vci"; do ip -n "$ns" link set lo up; done
ip -n "$pc" link set "kdp$id" up alias "Realtek USB FE Family Controller"
ip -n "$vci" link set "kdv$id" up
mkdir -p "$root/C/Program Files (x86)/Korvain Serial"
export KORVAIN_ROOT="$root"

echo "== KorvainService (root $root) and the VCI simulator on 169.254.1.2, joined by USB-Ethernet"
ip netns exec "$pc" "$bin/KorvainService" >"$root/service.out" 2>&1 &
pids+=($!)
ip netns exec "$vci" "$bin/vci-sim" --bind 169.254.1.2 --discovery --sn W9CC2412A0000001 \
  >"$root/vci-sim.out" 2>&1 &
sim=$!
pids+=($sim)
"$bin/korvain-mailbox" watch 12 &
watch=$!
pids+=($watch)
sleep 4
echo "== stop the simulator: the VCI is dropped once it has not answered for more than 3 s"
kill "$sim"
wait "$watch" || true
