#!/bin/sh
# Checks the service's systemd unit (built for the build tree) with systemd's
# own checker.  Exit 77 (skipped) where systemd is not installed.
unit="$1"
command -v systemd-analyze >/dev/null 2>&1 || exit 77
[ -f "$unit" ] || { echo "no unit: $unit"; exit 1; }
for line in "Type=simple" "Restart=on-failure" "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW" \
            "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "RuntimeDirectory=korvain"; do
  grep -qx "$line" "$unit" || { echo "missing: $line"; exit 1; }
done
out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$unit" 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || exit 1
# Complaints about other units of the machine are not ours; none may name this one.
name=$(basename "$unit")
if echo "$out" | grep -q "$name"; then exit 1; fi
exit 0
