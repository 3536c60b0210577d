#!/bin/sh
# Makes a stand-in vehicle-driver package: a zip archive holding the switch
# libraries Pivotane.so and Moorstay.so (the switch stand-in), korvain-standin
# under each PROGRAM name given (for example BMW_Probewell.exe), and a
# read-me.  The stand-ins are taken from the folder of this script (the
# build's bin folder); 7zz makes the archive.  With a signing key (the
# publisher's private key, PEM) the archive's detached signature is written
# beside it as ARCHIVE.zip.sig (with companion-sign from the same folder, else
# openssl), as the server serves it and the main program wants it.
#
#   make-driver-package.sh [--signing-key PRIVATE.pem] ARCHIVE.zip [PROGRAM...]
set -eu
usage() {
  echo "usage: make-driver-package.sh [--signing-key PRIVATE.pem] ARCHIVE.zip [PROGRAM...]" >&2
  exit 2
}
key=""
if [ $# -ge 1 ] && [ "$1" = "--signing-key" ]; then
  [ $# -ge 2 ] || usage
  key="$(realpath "$2")"
  shift 2
fi
[ $# -ge 1 ] || usage
here="$(cd "$(dirname "$0")" && pwd)"
archive="$(realpath -m "$1")"
shift
for f in korvain-standin pivotane-standin.so; do
  [ -f "$here/$f" ] || { echo "make-driver-package.sh: $here/$f is missing" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install -m 0644 "$here/pivotane-standin.so" "$work/Pivotane.so"
install -m 0644 "$here/pivotane-standin.so" "$work/Moorstay.so"
for program in "$@"; do
  case "$program" in
    */* | .* | "") echo "make-driver-package.sh: bad program name '$program'" >&2; exit 2 ;;
  esac
  install -m 0755 "$here/korvain-standin" "$work/$program"
done
echo "Stand-in vehicle-driver package" > "$work/readme.txt"
chmod 0644 "$work/readme.txt"
mkdir -p "$(dirname "$archive")"
rm -f "$archive" "$archive.sig"
(cd "$work" && 7zz a -tzip "$archive" . >/dev/null)
if [ -n "$key" ]; then
  if [ -x "$here/companion-sign" ]; then
    "$here/companion-sign" sign "$key" "$archive" >/dev/null
  else
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$archive" -out "$archive.sig"
  fi
  echo "signature $archive.sig"
fi
echo "package $archive:$(cd "$work" && printf ' %s' *)"
