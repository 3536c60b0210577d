#!/bin/sh
# Runs a test -- its program and arguments -- with folders of its own, so
# that no test, whatever it forgets, reads or writes the machine's default
# root (its settings among it) or the home of the user who runs it:
#   KORVAIN_ROOT     RUN/root, empty at the start
#   HOME             RUN/home, empty at the start
#   XDG_CONFIG_HOME  RUN/home/.config, XDG_DATA_HOME RUN/home/.local/share,
#   XDG_STATE_HOME   RUN/home/.local/state, XDG_CACHE_HOME RUN/home/.cache
#   XDG_RUNTIME_DIR  RUN/run (mode 0700)
# RUN is a fresh folder (mode 0700) in $TMPDIR, else /tmp (for root, a
# TMPDIR in /tmp only: root's programs take folders in its home and in /tmp
# alone as its own, platform/UserFolder.h), made for this run and removed
# when the test ends (on its own file system only: nothing mounted into it
# is followed), also when the launcher is stopped by SIGINT or SIGTERM.  Its
# name, "korvain-run-PID-START-XXXXXX", names the launcher's process (its id
# and its start time in clock ticks since boot).  A launcher killed outright
# (CTest ends a test past its time-out with SIGKILL) cannot remove it: every
# launcher, as it starts, removes the folders of that name in the same
# temporary folder that are this user's own (not links) and whose process
# is gone (no process has that id, or the one that has it started at
# another time); the folders of launchers still running stay.  Every CTest
# test runs through this script (tests/CMakeLists.txt).  The exit status is
# the test's; 125 when the folders cannot be made.
set -u
tmp=${TMPDIR:-/tmp}
if [ "$(id -u)" = 0 ]; then
  case "$tmp" in
    /tmp | /tmp/*) ;;
    *) tmp=/tmp ;;
  esac
fi

# Sets `started` to the start time of process $1 (field 22 of
# /proc/PID/stat); empty when there is no such process.
start_of() {
  started=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  # The fields after the program's name, which may hold blanks and ")".
  set -f
  # shellcheck disable=SC2086
  set -- ${stat##*) }
  set +f
  [ $# -lt 20 ] || started=${20}
}

start_of $$
me=$started
[ -n "$me" ] || {
  echo "own-folders.sh: no start time of its own process" >&2
  exit 125
}

for old in "$tmp"/korvain-run-*-*-*; do
  [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
  tag=${old##*/korvain-run-}
  pid=${tag%%-*}
  tag=${tag#*-}
  start=${tag%%-*}
  case "$pid:$start" in
    *[!0-9:]* | :* | *:) continue ;;
  esac
  start_of "$pid"
  [ "$started" = "$start" ] && continue
  rm -rf --one-file-system "$old" 2>/dev/null
done

run=$(mktemp -d "$tmp/korvain-run-$$-$me-XXXXXX") || {
  echo "own-folders.sh: no folder for the test" >&2
  exit 125
}
trap 'rm -rf --one-file-system "$run"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Root that runs the tests on behalf of another user (sudo, or a login
# whose audit uid is another user's) takes no KORVAIN_* variable, and would
# use the machine's own root (platform/RootPath.h): the tests are root's own
# run, so sudo's names go and an audit login uid is unset for them.  When it
# cannot be unset, no test runs.
if [ "$(id -u)" = 0 ]; then
  unset SUDO_UID SUDO_GID SUDO_USER SUDO_COMMAND
  read -r loginuid </proc/self/loginuid 2>/dev/null || loginuid=4294967295
  case "$loginuid" in
    0 | 4294967295) ;;
    *)
      { printf 4294967295 >/proc/self/loginuid; } 2>/dev/null || {
        echo "own-folders.sh: root runs for login uid $loginuid, which cannot be unset: run the tests from a root login" >&2
        exit 125
      }
      ;;
  esac
fi
mkdir "$run/root" "$run/home" && mkdir -m 0700 "$run/run" || exit 125
export KORVAIN_ROOT="$run/root" HOME="$run/home" XDG_RUNTIME_DIR="$run/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
"$@"
