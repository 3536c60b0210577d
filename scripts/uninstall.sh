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
# The records say what root removes, so only records that nobody but root
# (or the caller) can have written are used: each manifest and the folder
# record must be a regular file, not a link, of root's or the caller's, that
# neither its group nor others may write, in a folder of the same kind, below
# folders that only root or the caller can change (a sticky folder above it
# may be shared).  Anything else is refused before anything is removed.
#
#   scripts/uninstall.sh [BUILD]      (default: build)
set -euo pipefail
build="${1:-build}"
dest="${DESTDIR:-}"
me=$(id -u)

refuse() { # WHY
  echo "uninstall: refused: $1" >&2
  exit 1
}

# Whether uid $1 is root's or the caller's.
trusted_owner() { [ "$1" = 0 ] || [ "$1" = "$me" ]; }

# Owner, then the mode bits, of PATH itself (a link is not followed).  With
# an access list (ACL), the group bits are its mask, which bounds every
# named user's and group's rights: group write covers them all.
owner_mode() { # PATH
  local st
  st=$(stat -c '%u %f' -- "$1") || return 1
  echo "${st% *} $((0x${st#* } & 07777))"
}

# Refuses unless the folder FOLDER and every folder above it is root's or
# the caller's, and no one else may add to it or rename in it: neither its
# group nor others may write FOLDER; a folder above it may be shared only
# when sticky.  A link on the way counts only when root or the caller owns
# it; FOLDER's physical path is what is checked and then used.
# Sets `physical` to that path.
check_folder() { # FOLDER
  local given=$1 path="" part owner mode parts
  case "$given" in /*) ;; *) given="$PWD/$given" ;; esac
  IFS=/ read -ra parts <<<"$given"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    path="$path/$part"
    if [ -L "$path" ]; then
      read -r owner mode < <(owner_mode "$path") || refuse "$path cannot be read"
      trusted_owner "$owner" || refuse "$path is a link of user $owner"
    fi
  done
  physical=$(cd -P -- "$1" 2>/dev/null && pwd -P) || refuse "$1 is no folder"
  path=$physical
  while :; do
    read -r owner mode < <(owner_mode "$path") || refuse "$path cannot be read"
    trusted_owner "$owner" || refuse "$path belongs to user $owner"
    if [ $((mode & 022)) -ne 0 ]; then
      if [ "$path" = "$physical" ] || [ $((mode & 01000)) -eq 0 ]; then
        refuse "others may write $path (mode $(printf %o "$mode"))"
      fi
    fi
    [ "$path" = / ] && break
    path=$(dirname -- "$path")
  done
}

# Refuses the record RECORD unless it is a regular file of root's or the
# caller's that neither its group nor others may write.
check_record() { # RECORD
  local owner mode
  [ -L "$1" ] && refuse "$1 is a link"
  [ -f "$1" ] || refuse "$1 is not a regular file"
  read -r owner mode < <(owner_mode "$1") || refuse "$1 cannot be read"
  trusted_owner "$owner" || refuse "$1 belongs to user $owner"
  [ $((mode & 022)) -eq 0 ] || refuse "others may write $1 (mode $(printf %o "$mode"))"
}

check_folder "$build"
build=$physical
shopt -s nullglob
manifests=("$build"/install_manifest*.txt)
if [ ${#manifests[@]} -eq 0 ]; then
  echo "uninstall: no install manifest in $build: nothing was installed from it" >&2
  exit 1
fi
record="$build/install_folders.txt"
for m in "${manifests[@]}"; do check_record "$m"; done
if [ -e "$record" ] || [ -L "$record" ]; then check_record "$record"; fi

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
# The record keeps the folders that are still there: written anew beside
# it and renamed over it, so a link in its place would be replaced, never
# written through.
if [ -f "$record" ]; then
  kept=""
  for folder in "${!made[@]}"; do
    [ -d "$folder" ] && kept+="$folder"$'\n'
  done
  new=$(mktemp "$build/.install_folders.XXXXXX")
  if printf '%s' "$kept" >"$new" && chmod 0644 "$new" && mv -f -- "$new" "$record"; then
    :
  else
    rm -f -- "$new"
    status=1
  fi
fi
exit "$status"
