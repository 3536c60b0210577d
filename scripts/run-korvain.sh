#!/usr/bin/env bash
# Runs the main program "Korvain" with a live simulated VCI on a private
# root: the VCI simulator (discovery answers and the WiFi module) in one
# network namespace, KorvainService and Korvain in another, joined by a veth
# pair as a VCI on USB-Ethernet would be.  Needs root (network namespaces).
#
# The PC's end of the link is made to look like the VCI's USB-Ethernet
# function (USB ids 0bda:8152) in a state folder given to the service and to
# Korvain (setting NetStateRoot), so the VCI shows as one on USB and the
# device page's tools work.  The simulator logs every WiFi-module request it
# decodes to vci-sim.log beside the screenshot.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the window opens; end it from
# its tray menu or with Ctrl-C.  Without one, Korvain runs under Xvfb (or
# Qt's offscreen platform when Xvfb is missing), writes a screenshot of its
# status page once the VCI shows, and ends; the script says where it is.
#
#   scripts/run-korvain.sh [BIN_DIR] [SCREENSHOT]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-$PWD/build/bin}")"
shot="$(realpath -m "${2:-$PWD/build/korvain-status-page.png}")"
simlog="$(dirname "$shot")/vci-sim.log"
if [ "$(id -u)" != 0 ]; then
  echo "Korvain demo skipped: network namespaces need root"
  exit 0
fi
. scripts/netns-pc-vci.sh
# The PC's end carries the name of the VCI's USB-Ethernet function, so the
# service publishes the VCI as attached over USB (its WiFi page is open).
netns_pc_vci_up kwin "Realtek USB FE Family Controller"
# The service and the adapter tool beside the program (the build folder).
export KORVAIN_SETTING_SERVICEPROGRAMDIR="$bin"

# The PC's link as the VCI's USB-Ethernet function (0bda:8152, driver r8152).
state="$root/netstate"
usb="$state/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1"
mkdir -p "$usb/2-1:1.0" "$state/sys/class/net/$pclink"
echo 0bda >"$usb/idVendor"
echo 8152 >"$usb/idProduct"
ln -s /sys/bus/usb/drivers/r8152 "$usb/2-1:1.0/driver"
ln -s "$usb/2-1:1.0" "$state/sys/class/net/$pclink/device"
ip -n "$pc" link show "$pclink" | awk '/link\/ether/ {print $2}' >"$state/sys/class/net/$pclink/address"
export KORVAIN_SETTING_NETSTATEROOT="$state"

echo "== VCI simulator on 169.254.1.2 (discovery and WiFi module), root $root"
mkdir -p "$(dirname "$simlog")"
: >"$simlog"
ip netns exec "$vci" "$bin/vci-sim" --bind 169.254.1.2 --discovery --wifi --log "$simlog" \
  --sn W9CC2412401A0001 --disc-field vbatt=12480 --disc-field status=1 \
  >"$root/vci-sim.out" 2>&1 &
pids+=($!)
echo "== simulator's WiFi-module requests: $simlog"
echo "== KorvainService"
ip netns exec "$pc" "$bin/KorvainService" >"$root/service.out" 2>&1 &
pids+=($!)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Korvain in a window (end it from the tray menu or with Ctrl-C)"
  ip netns exec "$pc" "$bin/Korvain" || true
  exit 0
fi

run=(ip netns exec "$pc" "$bin/Korvain" --screenshot "$shot")
if command -v xvfb-run >/dev/null; then
  echo "== Korvain under Xvfb"
  # Xvfb listens outside the namespace; its socket file reaches the program.
  status=0
  xvfb-run -a "${run[@]}" || status=$?
else
  echo "== Korvain offscreen"
  status=0
  QT_QPA_PLATFORM=offscreen "${run[@]}" || status=$?
fi
echo "== status page with the simulated VCI: $shot"
exit "$status"
