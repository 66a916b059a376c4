#!/usr/bin/env bash
# Regenerates the certificates in this folder (the keys are thrown away).
# Run from this folder; the results are committed, so tests never run it.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cert() {  # name subject key-options...
  local name=$1 subject=$2; shift 2
  openssl req -x509 -days 3650 -nodes -subj "$subject" -keyout "$tmp/key.pem" \
    -out "$name.pem" "$@" 2>/dev/null
}

cert rsa-2048 "/CN=RSA Test/O=Sero Tests" -newkey rsa:2048
cert rsa-3072 "/CN=RSA 3072/O=Sero Tests" -newkey rsa:3072
cert ec-p256 "/CN=EC P-256/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-256
cert ec-p384 "/CN=EC P-384/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-384
cert ec-p521 "/CN=EC P-521/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-521
cert ed25519 "/CN=Ed25519/O=Sero Tests" -newkey ed25519
openssl dsaparam -out "$tmp/dsa.param" 2048 2>/dev/null
cert dsa-2048 "/CN=DSA 2048/O=Sero Tests" -newkey "dsa:$tmp/dsa.param"
cert no-cn "/O=No Common Name/C=DE" -newkey ec -pkeyopt ec_paramgen_curve:P-256
cert utf8-cn "/CN=Zoë Ünïcode/O=Sero Tests" -utf8 -newkey ec -pkeyopt ec_paramgen_curve:P-256
cert second-cn "/O=Sero Tests/CN=First Name/CN=Second Name" -newkey ec -pkeyopt ec_paramgen_curve:P-256

openssl x509 -in rsa-2048.pem -outform DER -out rsa-2048.der

# Three certificates in one file, and a file with a key before the certificate.
for n in First Second Third; do
  cert "$tmp/$n" "/CN=$n/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-256
done
cat "$tmp/First.pem" "$tmp/Second.pem" "$tmp/Third.pem" > three.pem
cert "$tmp/keyed" "/CN=Keyed/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-256
cat "$tmp/key.pem" "$tmp/keyed.pem" > key-and-cert.pem
openssl pkey -in "$tmp/key.pem" -pubout -out public-key.pem

# A trusted certificate: the certificate followed by its trust settings.
openssl x509 -in ec-p256.pem -addtrust serverAuth -out trusted.pem

# The subject public key info of one certificate and its SHA-1 digest, as
# computed by openssl, for checking key fingerprints.
openssl x509 -in rsa-2048.pem -noout -pubkey | openssl pkey -pubin -outform DER -out rsa-2048.spki.der
openssl dgst -sha1 -r rsa-2048.spki.der | cut -d' ' -f1 > rsa-2048.spki.sha1

# Files that hold other things than certificates, as users download them:
# certificate bundles, requests, keys, revocation lists and a PKCS #12
# archive. The bundles hold three.pem's certificates in order.
openssl crl2pkcs7 -nocrl -certfile three.pem -out bundle.p7b
openssl crl2pkcs7 -nocrl -certfile three.pem -outform DER -out bundle.p7b.der
openssl req -new -subj "/CN=Requested/O=Sero Tests" -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
  -nodes -keyout "$tmp/req-key.pem" -out request.csr 2>/dev/null
openssl req -in request.csr -outform DER -out request.csr.der
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$tmp/rsa-key.pem" 2>/dev/null
openssl pkey -in "$tmp/rsa-key.pem" -out key-pkcs8.pem
openssl pkey -in "$tmp/rsa-key.pem" -outform DER -out key-pkcs8.der
openssl pkey -in "$tmp/rsa-key.pem" -traditional -out key-pkcs1.pem
openssl rsa -in "$tmp/rsa-key.pem" -traditional -outform DER -out key-pkcs1.der 2>/dev/null
openssl pkcs8 -topk8 -in "$tmp/rsa-key.pem" -passout pass:secret -out key-encrypted.pem
openssl pkcs8 -topk8 -in "$tmp/rsa-key.pem" -passout pass:secret -outform DER -out key-encrypted.der
openssl ecparam -name prime256v1 -genkey -noout -out key-sec1.pem
openssl ec -in key-sec1.pem -outform DER -out key-sec1.der 2>/dev/null
openssl pkey -in public-key.pem -pubin -outform DER -out public-key.der
# A revocation list, signed by a throw-away certificate authority.
openssl req -x509 -days 3650 -nodes -subj "/CN=Revoker/O=Sero Tests" -newkey ec \
  -pkeyopt ec_paramgen_curve:P-256 -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" 2>/dev/null
mkdir -p "$tmp/ca"
touch "$tmp/ca/index.txt"
cat > "$tmp/ca.cnf" <<CNF
[ca]
default_ca = ca
[ca]
database = $tmp/ca/index.txt
crlnumber = $tmp/ca/crlnumber
default_md = sha256
default_crl_days = 3650
CNF
echo 01 > "$tmp/ca/crlnumber"
openssl ca -config "$tmp/ca.cnf" -gencrl -keyfile "$tmp/ca-key.pem" -cert "$tmp/ca.pem" \
  -out revoked.crl 2>/dev/null
openssl crl -in revoked.crl -outform DER -out revoked.crl.der
openssl pkcs12 -export -in rsa-2048.pem -nokeys -passout pass:secret -out archive.p12
