#!/usr/bin/env bash
# The vehicle-driver road with a live simulated VCI on a private root: the
# VCI simulator in one network namespace; the discovery service, the web API
# double (serving a stand-in BMW package) and the driver page (korvain-drivers)
# in another, joined by a veth pair.  Installing the BMW package from the page
# makes the service start the package's program (korvain-standin as
# BMW_Probewell.exe) while the VCI is current; switching the package off ends
# it.  Needs root (network namespaces).
#
#   scripts/run-driver-demo.sh [BIN_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-$PWD/build/bin}")"
if [ "$(id -u)" != 0 ]; then
  echo "driver demo skipped: network namespaces need root"
  exit 0
fi
. scripts/netns-pc-vci.sh
netns_pc_vci_up kdrv
sn=W9CC2412401A0001
program="$root/C/ProgramData/Korvain/BMW/BMW_Probewell.exe"
# A stand-in left behind by a failed run ends on its own.
export KORVAIN_STANDIN_LIFETIME=60
export KORVAIN_SETTING_CLOUDAPIURL=https://127.0.0.1:8443
export KORVAIN_SETTING_CLOUDCAFILE="$root/ca/ca.pem"
# The publisher's key pair: the double's packages are signed with it.
export KORVAIN_SETTING_PUBLISHERKEYFILE="$root/publisher.pub"
mkdir -p "$root/C/Program Files (x86)/Korvain Serial"

echo "== a test CA, a stand-in BMW package, the web API double on 127.0.0.1:8443"
"$bin/make-test-ca.sh" "$root/ca" 127.0.0.1 >/dev/null 2>&1
"$bin/companion-sign" keygen "$root/publisher.pem" "$root/publisher.pub" >/dev/null
"$bin/make-driver-package.sh" --signing-key "$root/publisher.pem" --package BMW --version 1.0.0 \
  "$root/packages/Korvain_BMW.zip" BMW_Probewell.exe
ip netns exec "$pc" "$bin/cloud-server" --bind 127.0.0.1 --port 8443 --cert "$root/ca/server.pem" \
  --key "$root/ca/server.key" --driver-packages "$root/packages" --driver-version 1.0.0 \
  >"$root/cloud.out" 2>&1 &
pids+=($!)
echo "== VCI simulator on 169.254.1.2 ($sn), KorvainService, root $root"
ip netns exec "$vci" "$bin/vci-sim" --bind 169.254.1.2 --discovery --sn "$sn" \
  >"$root/vci-sim.out" 2>&1 &
pids+=($!)
ip netns exec "$pc" "$bin/KorvainService" >"$root/service.out" 2>&1 &
pids+=($!)

# Waits up to 15 s for a condition.
wait_for() {
  for _ in $(seq 150); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
vci_current() { grep -aq "$sn" "$root/run/shm/KorvainVciShareMemory" 2>/dev/null; }
running() { pgrep -f -- "^$program" >/dev/null; }
ended() { ! running; }
show_log() { cat "$root/C/Program Files (x86)/Korvain Serial/service.log" 2>/dev/null || true; }
fail() {
  echo "== $1"
  if [ -s "$root/drivers.err" ]; then
    echo "== what the driver page said:"
    cat "$root/drivers.err"
  fi
  show_log
  for p in $(pgrep -f -- "^$program" || true); do kill "$p" 2>/dev/null || true; done
  exit 1
}

wait_for vci_current || fail "the service did not publish the simulated VCI"
echo "== the service publishes $sn; installing Korvain_BMW from the driver page"
ip netns exec "$pc" "$bin/korvain-drivers" --sn "$sn" install Korvain_BMW 2>"$root/drivers.err" ||
  fail "the install did not end as installed"
wait_for running || fail "the service did not start BMW_Probewell.exe"
echo "== the service started $program (pid $(pgrep -f -- "^$program" | head -1))"
echo "== switching Korvain_BMW off from the driver page"
ip netns exec "$pc" "$bin/korvain-drivers" --sn "$sn" disable Korvain_BMW 2>"$root/drivers.err" ||
  fail "the package did not end switched off"
wait_for ended || fail "the service did not end BMW_Probewell.exe"
echo "== the service ended BMW_Probewell.exe; its log:"
show_log
