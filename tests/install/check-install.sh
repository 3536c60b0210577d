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
# own.
# usage: check-install.sh BUILD CMAKE CXX LIBDIR BINDIR INCLUDEDIR SERVICEDIR
set -u
build=$1 cmake=$2 cxx=$3 libdir=$4 bindir=$5 includedir=$6 servicedir=$7
dest=$(mktemp -d /tmp/korvain-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT
prefix=/opt/korvain
root="$dest$prefix"
fail=0
problem() {
  echo "$*"
  fail=1
}
install_component() {
  if ! DESTDIR="$dest" "$cmake" --install "$build" --prefix "$prefix" --component "$1" \
    >"$dest/install-$1.log" 2>&1; then
    cat "$dest/install-$1.log"
    echo "cmake --install --component $1 failed"
    exit 1
  fi
}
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
grep -qF "setcap cap_net_admin+ep $prefix/$servicedir/Echoport" "$dest/install-runtime.log" ||
  problem "the DESTDIR install does not name Echoport's rights step: $(cat "$dest/install-runtime.log")"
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
  "$root/$bindir/$p" help >"$dest/$p.out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || problem "$p did not load its library (status $status): $(cat "$dest/$p.out")"
done
[ "$fail" -eq 0 ] && echo "installed tree complete: runtime, then testtools"
exit "$fail"
