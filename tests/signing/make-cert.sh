#!/usr/bin/env bash
# Makes a throw-away code-signing certificate in DIR for the signing tests:
#   make-cert.sh DIR [expired]
# DIR/password.txt  a fresh random password (one line)
# DIR/cert.pem      the self-signed certificate
# DIR/sign.p12      certificate and key, encrypted with the password
# "expired" makes a certificate that was valid for one day in 2020.
# The key exists only inside the .p12 and inside DIR; nothing is kept elsewhere.
set -euo pipefail
dir=$1 kind=${2:-valid}
mkdir -p "$dir"
cd "$dir"
# Blanks and shell characters: a quoting slip in the signing would show.
printf 'dizu test %s &;$x\n' "$(openssl rand -hex 12)" > password.txt
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null
if [ "$kind" = expired ]; then
  mkdir -p ca
  : > ca/index.txt
  printf '%s\n' '[ca]' 'default_ca = old' '[old]' 'database = ca/index.txt' \
    'new_certs_dir = ca' 'serial = ca/serial' 'default_md = sha256' 'policy = any' 'x509_extensions = ext' \
    '[any]' 'commonName = supplied' '[ext]' 'extendedKeyUsage = codeSigning' > ca/ca.cnf
  openssl req -new -key key.pem -subj "/CN=Dizu expired test" -out ca/request.csr
  openssl ca -batch -config ca/ca.cnf -selfsign -keyfile key.pem -in ca/request.csr \
    -startdate 20200101000000Z -enddate 20200102000000Z -rand_serial -notext -out cert.pem 2>ca/log || { cat ca/log >&2; exit 1; }
else
  openssl req -x509 -key key.pem -out cert.pem -days 30 -subj "/CN=Dizu signing test" \
    -addext extendedKeyUsage=codeSigning
fi
openssl pkcs12 -export -out sign.p12 -inkey key.pem -in cert.pem -passout file:password.txt
rm -rf key.pem ca
