#!/bin/sh
# make-test-ca.sh DIR [NAME...]
# Makes a throw-away test CA and a server certificate it signs for the
# NAMEs (IP addresses or DNS names; default 127.0.0.1 and localhost):
# DIR/ca.pem, DIR/ca.key, DIR/server.pem, DIR/server.key (keys mode 0600).
# A CA already in DIR (ca.pem and ca.key) is kept and signs the new server
# certificate, so one CA can vouch for several certificates.
# For the web API double (cloud-server --cert DIR/server.pem --key
# DIR/server.key) and the client's CA-file setting (CloudCaFile=DIR/ca.pem).
set -eu
if [ $# -lt 1 ]; then
  echo "usage: make-test-ca.sh DIR [NAME...]" >&2
  exit 2
fi
dir=$1
shift
[ $# -gt 0 ] || set -- 127.0.0.1 localhost
mkdir -p "$dir"
cd "$dir"
umask 077
san=""
for name in "$@"; do
  if echo "$name" | grep -Eq '^[0-9.]+$|:'; then entry="IP:$name"; else entry="DNS:$name"; fi
  san="${san:+$san,}$entry"
done
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
if [ ! -s ca.key ] || [ ! -s ca.pem ]; then
  openssl req -x509 $curve -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj /CN=korvain-test-ca 2>/dev/null
fi
openssl req $curve -nodes -keyout server.key -out server.csr -subj "/CN=$1" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
  >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
