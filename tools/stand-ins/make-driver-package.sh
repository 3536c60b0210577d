#!/bin/sh
# Makes a stand-in vehicle-driver package: a zip archive holding the switch
# libraries Pivotane.so and Moorstay.so (the switch stand-in), korvain-standin
# under each PROGRAM name given (for example BMW_Probewell.exe), and a
# read-me.  The stand-ins are taken from the folder of this script (the
# build's bin folder); 7zz makes the archive.  With a signing key (the
# publisher's private key, PEM) the package's signature is written beside it
# as ARCHIVE.zip.sig, as the server serves it and the main program and the
# service want it: the signed record naming the catalogue's PACKAGE (for
# example BMW, or J2534_0404 for the brands that share it), its VERSION and
# the archive's SHA-256, made with companion-sign from the same folder.
#
#   make-driver-package.sh [--signing-key PRIVATE.pem --package PACKAGE --version VERSION]
#                          ARCHIVE.zip [PROGRAM...]
set -eu
usage() {
  echo "usage: make-driver-package.sh [--signing-key PRIVATE.pem --package PACKAGE" \
    "--version VERSION] ARCHIVE.zip [PROGRAM...]" >&2
  exit 2
}
key=""
package=""
version=""
while [ $# -ge 1 ]; do
  case "$1" in
    --signing-key | --package | --version)
      [ $# -ge 2 ] || usage
      case "$1" in
        --signing-key) key="$(realpath "$2")" ;;
        --package) package="$2" ;;
        --version) version="$2" ;;
      esac
      shift 2
      ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
# A signature names what it signs: the package and its version, both or
# neither, and only with a key.
if [ -n "$key" ]; then
  [ -n "$package" ] && [ -n "$version" ] || usage
else
  [ -z "$package" ] && [ -z "$version" ] || usage
fi
here="$(cd "$(dirname "$0")" && pwd)"
archive="$(realpath -m "$1")"
shift
for f in korvain-standin pivotane-standin.so; do
  [ -f "$here/$f" ] || { echo "make-driver-package.sh: $here/$f is missing" >&2; exit 1; }
done
if [ -n "$key" ] && [ ! -x "$here/companion-sign" ]; then
  echo "make-driver-package.sh: $here/companion-sign is missing" >&2
  exit 1
fi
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
  "$here/companion-sign" sign-package "$key" "$archive" "$package" "$version"
  echo "signature $archive.sig: $package $version"
fi
echo "package $archive:$(cd "$work" && printf ' %s' *)"
