#!/bin/sh
# Runs a test -- its program and arguments -- with folders of its own, so
# that no test, whatever it forgets, reads or writes the machine's default
# root (its settings among it) or the home of the user who runs it:
#   KORVAIN_ROOT     RUN/root, empty at the start
#   HOME             RUN/home, empty at the start
#   XDG_CONFIG_HOME  RUN/home/.config, XDG_DATA_HOME RUN/home/.local/share,
#   XDG_STATE_HOME   RUN/home/.local/state, XDG_CACHE_HOME RUN/home/.cache
#   XDG_RUNTIME_DIR  RUN/run (mode 0700)
# RUN is a fresh folder (mode 0700) in $TMPDIR, else /tmp (always /tmp for
# root, whose programs take folders in its home and /tmp alone as its own:
# platform/UserFolder.h), made for this run and removed when the test ends
# (on its own file system only: nothing mounted into it is followed).  Every CTest test runs through this script
# (tests/CMakeLists.txt).  The exit status is the test's; 125 when the
# folders cannot be made.
set -u
base=${TMPDIR:-/tmp}
[ "$(id -u)" = 0 ] && base=/tmp
run=$(mktemp -d "$base/korvain-run-XXXXXX") || {
  echo "own-folders.sh: no folder for the test" >&2
  exit 125
}
trap 'rm -rf --one-file-system "$run"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$run/root" "$run/home" && mkdir -m 0700 "$run/run" || exit 125
export KORVAIN_ROOT="$run/root" HOME="$run/home" XDG_RUNTIME_DIR="$run/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
"$@"
