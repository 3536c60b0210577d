#!/bin/sh
# Installs the build tree into a temporary folder (DESTDIR, so nothing on the
# system changes), one component after the other, and checks each result:
#   runtime    the deliverables, the service's unit and group, the public
#              headers (the adapter tool runnable by root and its group
#              only) -- and none of the test tools;
#   testtools  the doubles and drivers of tools/, on top of the runtime.
# Every installed program and library resolves its libraries, the libraries
# load with all their symbols, programs that load a library by name find it
# in the installed library folder, and the public headers compile on their
# own.  Then the uninstall (scripts/uninstall.sh) with the install's
# manifests leaves nothing of the install, nor of what the programs write
# beside themselves, and keeps the folders that were there before.
# usage: check-install.sh BUILD CMAKE CXX LIBDIR BINDIR INCLUDEDIR SERVICEDIR
set -u
build=$1 cmake=$2 cxx=$3 libdir=$4 bindir=$5 includedir=$6 servicedir=$7
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/korvain-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
dest="$work/dest"
records="$work/records"  # this install's manifests and folder record
mkdir -p "$dest" "$records"
prefix=/opt/korvain
root="$dest$prefix"
fail=0
problem() {
  echo "$*"
  fail=1
}
# Other tests install from this build too: the install and the copy of the
# manifest it writes into the build folder happen under one lock.
install_component() {
  # shellcheck disable=SC2016 # the inner shell expands its arguments
  if ! flock "$build/install.lock" sh -c '
    DESTDIR="$1" "$2" --install "$3" --prefix "$4" --component "$5" >"$6" 2>&1 &&
      cp "$3/install_manifest_$5.txt" "$3/install_folders.txt" "$7/"' \
    sh "$dest" "$cmake" "$build" "$prefix" "$1" "$work/install-$1.log" "$records"; then
    cat "$work/install-$1.log"
    echo "cmake --install --component $1 failed"
    exit 1
  fi
}
# Folders that were there before the install: one empty, one with a file
# of someone else's.
mkdir -p "$root/$bindir" "$root/share/applications"
echo other >"$root/share/applications/other.desktop"
# Each installed program or library resolves its libraries, and nothing of
# the build tree is left in a run path.
check_links() {
  for f in "$@"; do
    [ -e "$f" ] || continue
    case "$f" in *.sh) continue ;; esac
    out=$(ldd "$f" 2>&1)
    echo "$out" | grep -q "not found" && problem "unresolved in $f: $out"
    readelf -d "$f" 2>/dev/null | grep -q "$build" && problem "build tree in the run path of $f"
  done
}

runtime_files="$libdir/Korvain-W9_0500.so $libdir/Linkhaven.so $libdir/Linkrover.so
  $libdir/Linkharbor.so $libdir/Shadowlane.so $libdir/Airtuner.so $libdir/Cloudtalker.so
  $servicedir/KorvainService $servicedir/Echoport
  lib/systemd/system/KorvainService.service lib/sysusers.d/korvain.conf
  $includedir/korvain/passthru/J2534.h $includedir/korvain/relay/linkhaven/Linkhaven.h
  $includedir/korvain/relay/linkrover/Linkrover.h $includedir/korvain/relay/linkharbor/Linkharbor.h
  $includedir/korvain/relay/shadowlane/Shadowlane.h $includedir/korvain/wifi-module/Airtuner.h
  $includedir/korvain/cloud/Cloudtalker.h
  $bindir/Korvain share/applications/korvain.desktop share/icons/hicolor/64x64/apps/korvain.png"
testtools_files="$bindir/vci-sim $bindir/j2534-probe $bindir/relay-server $bindir/relay-answer
  $bindir/mapping-double $bindir/cloud-server $bindir/make-test-ca.sh $bindir/cloudtalker-cli
  $bindir/linkhaven-cli $bindir/linkrover-cli $bindir/linkharbor-cli $bindir/shadowlane-cli
  $bindir/doip-standin $bindir/korvain-mailbox $bindir/companion-sign $bindir/airtuner-cli
  $bindir/korvain-gallery"

# The runtime alone: complete, loadable, and without the test tools.
install_component runtime
for f in $runtime_files; do
  [ -e "$root/$f" ] || problem "runtime: missing $f"
done
for f in $testtools_files; do
  [ -e "$root/$f" ] && problem "runtime: a test tool is installed with it: $f"
done
check_links "$root/$libdir"/*.so "$root/$servicedir"/* "$root/$bindir/Korvain"
# The adapter tool: only root and its group may run it; under DESTDIR the
# install names the rights step it leaves to the installation.
mode=$(stat -c %a "$root/$servicedir/Echoport")
[ "$mode" = 750 ] || problem "Echoport has mode $mode, not 750"
grep -qF "setcap cap_net_admin+ep $prefix/$servicedir/Echoport" "$work/install-runtime.log" ||
  problem "the DESTDIR install does not name Echoport's rights step: $(cat "$work/install-runtime.log")"
for f in "$root/$libdir"/*.so; do
  out=$(ldd -r "$f" 2>&1)
  echo "$out" | grep -q "undefined symbol" && problem "does not load: $f: $out"
done
# The desktop entry starts the installed program.
grep -qx "Exec=\"$prefix/$bindir/Korvain\"" "$root/share/applications/korvain.desktop" ||
  problem "desktop entry does not start $prefix/$bindir/Korvain: $(cat "$root/share/applications/korvain.desktop")"
grep -qx "Icon=korvain" "$root/share/applications/korvain.desktop" || problem "desktop entry has no icon"
# The public headers compile alone against the installed tree.
jsoncpp=$(pkg-config --cflags jsoncpp 2>/dev/null)
for h in passthru/J2534.h relay/linkhaven/Linkhaven.h relay/linkrover/Linkrover.h \
  relay/linkharbor/Linkharbor.h relay/shadowlane/Shadowlane.h wifi-module/Airtuner.h \
  cloud/Cloudtalker.h; do
  # shellcheck disable=SC2086
  printf '#include "%s"\n' "$h" |
    "$cxx" -std=c++17 -fsyntax-only -I"$root/$includedir/korvain" $jsoncpp -x c++ - ||
    problem "header does not compile alone: $h"
done

# The test tools on top: complete and finding the runtime's libraries.
install_component testtools
for f in $testtools_files; do
  [ -e "$root/$f" ] || problem "testtools: missing $f"
done
check_links "$root/$bindir"/*
# The command-line drivers load their library by name (usage: exit status 2
# after the library loaded, 1 when it could not be loaded).
for p in linkhaven-cli linkrover-cli; do
  "$root/$bindir/$p" help >"$work/$p.out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || problem "$p did not load its library (status $status): $(cat "$work/$p.out")"
done

# What the programs write beside themselves at run time: the adapter
# tool's record, the companion with a new build waiting.
for f in loopback.ini KorvainApp.exe KorvainApp.bin KorvainApp.bin.sig; do
  echo run-time >"$root/$servicedir/$f"
done
# The desktop entry is listed in the manifest as every installed file is.
grep -qx "$prefix/share/applications/korvain.desktop" "$records/install_manifest_runtime.txt" ||
  problem "the install manifest does not list the desktop entry"
# The uninstall leaves exactly the folders that were there before.
if ! DESTDIR="$dest" bash "$here/../../scripts/uninstall.sh" "$records" >"$work/uninstall.log" 2>&1; then
  problem "the uninstall failed: $(cat "$work/uninstall.log")"
fi
left=$(cd "$dest" && find . -mindepth 1 | sort | tr '\n' ' ')
expected="./opt ./opt/korvain ./opt/korvain/$bindir ./opt/korvain/share ./opt/korvain/share/applications \
./opt/korvain/share/applications/other.desktop "
[ "$left" = "$expected" ] || problem "the uninstall left: $left (expected: $expected)"

[ "$fail" -eq 0 ] && echo "installed tree complete: runtime, then testtools; uninstalled"
exit "$fail"
