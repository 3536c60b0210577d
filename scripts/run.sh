#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the bundled VCI
# simulator on 127.0.0.1 and the J2534 probe, which loads the pass-through
# library, opens the simulated VCI with "IP=127.0.0.1", reads its versions,
# runs a short channel session and closes it.  The simulator is stopped at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
echo "== configure and build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target Korvain-W9_0500 vci-sim j2534-probe
cmake --build build -j"$jobs" --target KorvainService korvain-mailbox Echoport Korvain
bin="$PWD/build/bin"
export KORVAIN_ROOT="${KORVAIN_ROOT:-$PWD/build/run-root}"
mkdir -p "$KORVAIN_ROOT"

echo "== start the VCI simulator on 127.0.0.1:38881"
"$bin/vci-sim" --bind 127.0.0.1 --echo --log "$KORVAIN_ROOT/vci-sim.log" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/38881) 2>/dev/null && break
  sleep 0.1
done

echo "== J2534 probe"
status=0
"$bin/j2534-probe" --lib "$bin/Korvain-W9_0500.so" --name "IP=127.0.0.1" || status=$?

echo "== stop the simulator (requests it decoded: $KORVAIN_ROOT/vci-sim.log)"
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
trap - EXIT

echo "== discovery service: the simulator found on a private network, description area updating"
bash scripts/netns-service-demo.sh "$bin" || status=$?

echo "== main program: the simulator, the service and Korvain on a private root"
bash scripts/run-korvain.sh "$bin" || status=$?
exit "$status"
