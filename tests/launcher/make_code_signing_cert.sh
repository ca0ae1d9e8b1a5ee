#!/usr/bin/env bash
# Makes a test certificate authority and a code-signing certificate it
# issued, for signing the Windows packages in the tests, into FOLDER:
#   ca.pem                     the authority (what osslsigncode verify -CAfile takes)
#   codesign.pem, codesign.key the certificate and its key, the key
#                              encrypted with the password in password.txt
#   codesign.p12               both in one PKCS#12 file, same password
# Usage: make_code_signing_cert.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: $0 FOLDER" >&2
  exit 2
}
cd "$1"
umask 077
head -c 12 /dev/urandom | base64 | tr -d '+/=' >password.txt
quiet() { "$@" >/dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Launcher Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -newkey rsa:2048 -nodes -keyout plain.key -out codesign.csr -subj "/CN=Estudio de Teste/O=Estudio de Teste"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >codesign.ext
quiet openssl x509 -req -in codesign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile codesign.ext \
  -out codesign.pem
quiet openssl pkey -in plain.key -aes256 -passout file:password.txt -out codesign.key
quiet openssl pkcs12 -export -inkey plain.key -in codesign.pem -certfile ca.pem -passout file:password.txt \
  -out codesign.p12
rm -f plain.key ca.key codesign.csr codesign.ext ca.srl
