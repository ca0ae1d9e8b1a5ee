#!/usr/bin/env bash
# Makes the players' packages from the Linux build (build/, the default
# identity as scripts/test.sh configures it) and checks them: the tarball,
# the zip, and the installer and uninstaller under Wine
# (tests/launcher/package_check.sh). The Release Launcher.exe is built in
# build-win32/release, with the Windows libraries of build-win32/win32-deps,
# both shared with scripts/test_win32.sh. Launcher.exe and
# the installer are signed with a test certificate (a PKCS#12 file, its
# password in the environment), and their signatures checked; then the
# Windows packages once more, signed through SIGN_COMMAND.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install_deps.sh
linux_build=${LINUX_BUILD:-$root/build}
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" >/dev/null
fi
dist="$linux_build/dist"
# zstd and lz4 for Windows where scripts/test_win32.sh built them.
deps_prefix=${WIN32_DEPS_PREFIX:-$root/build-win32/win32-deps}
certificate=$(mktemp -d)
trap 'rm -rf "$certificate"' EXIT
tests/launcher/make_code_signing_cert.sh "$certificate"
password=$(cat "$certificate/password.txt")
WIN32_RELEASE_BUILD=${WIN32_RELEASE_BUILD:-$root/build-win32/release} DIST_DIR="$dist" WIN32_DEPS_PREFIX="$deps_prefix" \
  SIGN_PKCS12="$certificate/codesign.p12" SIGN_PASSWORD="$password" \
  scripts/package.sh "$linux_build" 2>&1 | tee "$certificate/package.log"
if grep -qF "$password" "$certificate/package.log"; then
  echo "FAIL: package.sh showed the certificate's password" >&2
  exit 1
fi
value() { sed -n "s/^$1:[A-Z]*=//p" "$linux_build/CMakeCache.txt"; }
PACKAGE_CHECK_CA="$certificate/ca.pem" \
  tests/launcher/package_check.sh "$dist" "$(value LAUNCHER_ID)" "$(value LAUNCHER_TITLE)"

# A signing service's tool, standing in: signs $1 in place as $2.
cat >"$certificate/sign.sh" <<EOF
#!/bin/sh
osslsigncode sign -pkcs12 "$certificate/codesign.p12" -readpass "$certificate/password.txt" -h sha256 -n "\$2" \\
  -in "\$1" -out "\$1.signed" >/dev/null && mv "\$1.signed" "\$1"
EOF
chmod +x "$certificate/sign.sh"
WIN32_RELEASE_BUILD=${WIN32_RELEASE_BUILD:-$root/build-win32/release} DIST_DIR="$certificate/dist" WIN32_DEPS_PREFIX="$deps_prefix" \
  SIGN_COMMAND="$certificate/sign.sh" scripts/package.sh --windows "$linux_build" >/dev/null
mkdir "$certificate/zip"
(cd "$certificate/zip" && cmake -E tar xf "$certificate/dist/$(value LAUNCHER_ID)-windows.zip")
for program in "$certificate/zip/Launcher.exe" "$certificate/dist/$(value LAUNCHER_ID)-windows-setup.exe"; do
  osslsigncode verify -CAfile "$certificate/ca.pem" -in "$program" >/dev/null 2>&1 || {
    echo "FAIL: $program was not signed through SIGN_COMMAND" >&2
    exit 1
  }
done
echo "The Windows packages signed through SIGN_COMMAND."
