#!/bin/sh
# Makes the TLS key files of the RPC tests (run from this directory):
#   server.pem    certificate, private key and 2048-bit DH parameters
#   nodh.pem      certificate and key without DH parameters
#   mismatch.pem  certificate, a key that is not its own, DH parameters
# Keys are 2048-bit RSA. DH parameter generation takes about a minute.
set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.tmp -out cert.tmp -days 36500 \
  -subj "/CN=localhost" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.tmp 2>/dev/null
openssl dhparam -out dh.tmp 2048 2>/dev/null
cat cert.tmp key.tmp dh.tmp > server.pem
cat cert.tmp key.tmp > nodh.pem
cat cert.tmp other.tmp dh.tmp > mismatch.pem
rm -f key.tmp cert.tmp dh.tmp other.tmp
