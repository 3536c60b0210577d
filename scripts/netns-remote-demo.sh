#!/usr/bin/env bash
# A remote session by hand, on four network namespaces joined by veth pairs:
#
#   technician PC  kr-tech   loopback adapter (Echoport), 10.13.1.1 (to the relay
#                            server), 10.13.3.1 (LAN), its own KORVAIN_ROOT and service
#   workshop PC    kr-shop   10.13.2.1 (to the relay server), 10.13.3.2 (LAN),
#                            169.254.100.20 (VCI network), its own root and service
#   relay server   kr-relay  relay-server on 10.13.1.2 and 10.13.2.2, port 11923
#   VCI network    kr-vci    vci-sim at 169.254.100.1, doip-standin at 169.254.100.2
#
# MODE "relay" (default) connects the two PCs through relay-server with
# linkhaven-cli and linkrover-cli; "lan" with linkharbor-cli (port 24000) and
# linkrover-cli.  The technician's service is put into relay mode, and
# j2534-probe, opened with a null name, runs its full script against the
# simulator on the workshop side.  With "shell", a shell on the technician PC
# (its KORVAIN_ROOT set) stays open until you leave it; everything is removed
# afterwards.  Needs root.
#
#   scripts/netns-remote-demo.sh [--bin BIN_DIR] [relay|lan] [shell]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
if [ "${1:-}" = "--bin" ]; then bin="$2"; shift 2; fi
mode="${1:-relay}"
shell="${2:-}"
case "$mode" in relay | lan) ;; *) echo "usage: $0 [--bin DIR] [relay|lan] [shell]" >&2; exit 2 ;; esac
if [ "$(id -u)" != 0 ]; then
  echo "remote demo skipped: network namespaces need root"
  exit 0
fi

sn=W9CC2412A0000DE0
key=246810
work="$(mktemp -d /tmp/korvain-remote-demo-XXXXXX)"
tech_root="$work/tech"
shop_root="$work/shop"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  for ns in kr-tech kr-shop kr-relay kr-vci; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for ns in kr-tech kr-shop kr-relay kr-vci; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
link() { # NAME_A NS_A ADDR_A NAME_B NS_B ADDR_B
  ip link add "$1" type veth peer name "$4"
  ip link set "$1" netns "$2"
  ip link set "$4" netns "$5"
  ip -n "$2" addr add "$3" dev "$1"
  ip -n "$5" addr add "$6" dev "$4"
  ip -n "$2" link set "$1" up
  ip -n "$5" link set "$4" up
}
link kr-t-wan kr-tech 10.13.1.1/24 kr-r-tech kr-relay 10.13.1.2/24
link kr-s-wan kr-shop 10.13.2.1/24 kr-r-shop kr-relay 10.13.2.2/24
link kr-t-lan kr-tech 10.13.3.1/24 kr-s-lan kr-shop 10.13.3.2/24
link kr-s-vci kr-shop 169.254.100.20/16 kr-v-vci kr-vci 169.254.100.1/16
ip -n kr-vci addr add 169.254.100.2/16 dev kr-v-vci

for pc in "$tech_root" "$shop_root"; do
  # The relay logs of root, who runs the PCs' programs: in its state folder.
  mkdir -p "$pc/users/0/state/Quorvex" "$pc/C/Program Files (x86)/Korvain Serial" "$pc/program"
done
# on_pc NS ROOT PROGRAM ARGS...: runs PROGRAM in namespace NS with KORVAIN_ROOT=ROOT.
on_pc() { local ns="$1" root="$2"; shift 2; ip netns exec "$ns" env KORVAIN_ROOT="$root" "$@"; }
background() { # LOG NS ROOT PROGRAM ARGS...: on_pc in the background
  local log="$1" ns="$2" root="$3"; shift 3
  # A plain command (no shell function), so $! is the program itself.
  ip netns exec "$ns" env KORVAIN_ROOT="$root" "$@" >"$work/$log.log" 2>&1 &
  pids+=($!)
}

echo "--- VCI network: vci-sim at 169.254.100.1, doip-standin at 169.254.100.2"
background vci-sim kr-vci "" "$bin/vci-sim" --bind 169.254.100.1 --discovery --sn "$sn" --echo
background doip-standin kr-vci "" "$bin/doip-standin" --bind 169.254.100.2 -v
background shop-service kr-shop "$shop_root" "$bin/KorvainService"
cp "$bin/Echoport" "$tech_root/program/Echoport"  # keeps loopback.ini beside itself
on_pc kr-tech "$tech_root" "$tech_root/program/Echoport" -i 4
on_pc kr-tech "$tech_root" "$tech_root/program/Echoport" -e
background tech-service kr-tech "$tech_root" "$bin/KorvainService"
background relay-server kr-relay "" "$bin/relay-server" --bind 0.0.0.0 --port 11923 -v

echo "--- workshop PC: waiting for its service to publish the VCI"
for _ in $(seq 50); do
  grep -aq "testIP = " "$shop_root/run/shm/KorvainVciShareMemory" 2>/dev/null && break
  sleep 0.2
done
KORVAIN_ROOT="$shop_root" "$bin/korvain-mailbox" dump

if [ "$mode" = relay ]; then
  echo "--- linkrover-cli (workshop) and linkhaven-cli (technician) through relay-server"
  background linkrover kr-shop "$shop_root" "$bin/linkrover-cli" connect 10.13.2.2 11923 "$sn" workshop "$key"
  sleep 0.5
  background technician-side kr-tech "$tech_root" "$bin/linkhaven-cli" connect 10.13.1.2 "$sn" technician "$key" --doip 1
else
  echo "--- linkharbor-cli (technician, port 24000) and linkrover-cli (workshop) over the LAN"
  background technician-side kr-tech "$tech_root" "$bin/linkharbor-cli" serve 24000 technician --doip 1
  sleep 0.5
  background linkrover kr-shop "$shop_root" "$bin/linkrover-cli" connect 10.13.3.1 24000 "$sn" workshop "$key"
fi

echo "--- technician PC: relay mode on, waiting for the remote VCI"
KORVAIN_ROOT="$tech_root" "$bin/korvain-mailbox" relay-on
for _ in $(seq 50); do
  grep -aq "SN = $sn" "$tech_root/run/shm/KorvainVciShareMemory" 2>/dev/null && break
  sleep 0.2
done
KORVAIN_ROOT="$tech_root" "$bin/korvain-mailbox" dump

echo "--- technician PC: j2534-probe with a null name"
on_pc kr-tech "$tech_root" "$bin/j2534-probe" --name - --script full --messages 4 || true

if [ "$shell" = shell ]; then
  echo "--- a shell on the technician PC (KORVAIN_ROOT=$tech_root); logs in $work; exit to end"
  on_pc kr-tech "$tech_root" env PS1="technician# " bash --norc -i || true
fi
echo "--- technician side"
cat "$work/technician-side.log"
echo "--- linkrover-cli"
cat "$work/linkrover.log"
