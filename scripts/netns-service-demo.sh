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
. scripts/netns-pc-vci.sh
netns_pc_vci_up kdemo "Realtek USB FE Family Controller"
mkdir -p "$root/C/Program Files (x86)/Korvain Serial"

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
