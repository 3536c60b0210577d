#!/usr/bin/env bash
# Removes what `cmake --install BUILD` installed, as root like the install
# (with the install's DESTDIR, when it had one):
#  - every file that BUILD's install manifests list (install_manifest.txt,
#    and install_manifest_COMPONENT.txt of a component's install);
#  - what the installed programs write beside themselves: the adapter tool's
#    record loopback.ini (and a temporary copy a crash left), and in the
#    service's folder the companion program, its new builds and their
#    signatures, and what a hand-over left there;
#  - then, deepest first, the folders of those files that the install made
#    (BUILD/install_folders.txt, written by the install) and that are empty
#    now.  A folder that was there before the install, or that holds
#    anything else, stays.
# The service's root (/var/lib/korvain) and the group korvain stay (README,
# "Uninstall").
#
#   scripts/uninstall.sh [BUILD]      (default: build)
set -euo pipefail
build="${1:-build}"
dest="${DESTDIR:-}"
shopt -s nullglob
manifests=("$build"/install_manifest*.txt)
if [ ${#manifests[@]} -eq 0 ]; then
  echo "uninstall: no install manifest in $build: nothing was installed from it" >&2
  exit 1
fi
record="$build/install_folders.txt"

# What the programs write beside themselves at run time.
beside_echoport=(loopback.ini)
beside_service=(KorvainApp.exe KorvainApp.bin KorvainApp.bin.sig KorvainApp_bak.bin
  KorvainApp_bak.bin.sig .KorvainApp.verified .KorvainApp.bin.incoming
  .KorvainApp.bin.sig.incoming)

status=0
remove() { # PATH
  if [ -e "$1" ] || [ -L "$1" ]; then
    if rm -f -- "$1"; then echo "Removed: $1"; else status=1; fi
  fi
}

folders=()
# Each manifest's lines (the last one may lack its line end), each file once.
while IFS= read -r file; do
  [ -n "$file" ] || continue
  path="$dest$file"
  remove "$path"
  folder=$(dirname -- "$path")
  case "${file##*/}" in
    Echoport)
      for name in "${beside_echoport[@]}"; do
        remove "$folder/$name"
        for left in "$folder/$name".tmp.*; do remove "$left"; done
      done
      ;;
    KorvainService)
      for name in "${beside_service[@]}"; do remove "$folder/$name"; done
      ;;
  esac
  folders+=("$folder")
done < <(for m in "${manifests[@]}"; do cat -- "$m"; echo; done | sort -u)

# The folders the install made, each removed once empty, then its parent.
declare -A made=()
if [ -f "$record" ]; then
  while IFS= read -r folder; do
    [ -n "$folder" ] && made["$folder"]=1
  done <"$record"
fi
for folder in "${folders[@]}"; do
  while [ -n "${made[$folder]:-}" ] && [ -d "$folder" ] && [ -z "$(ls -A -- "$folder")" ]; do
    if ! rmdir -- "$folder"; then
      status=1
      break
    fi
    echo "Removed: $folder/"
    folder=$(dirname -- "$folder")
  done
done
# The record keeps the folders that are still there.
if [ -f "$record" ]; then
  kept=""
  for folder in "${!made[@]}"; do
    [ -d "$folder" ] && kept+="$folder"$'\n'
  done
  printf '%s' "$kept" >"$record"
fi
exit "$status"
