#!/usr/bin/env bash
# Makes the players' packages from the Linux build (build/, the default
# identity as scripts/test.sh configures it) and checks them: the tarball,
# the zip, and the installer and uninstaller under Wine
# (tests/launcher/package_check.sh). The Release Launcher.exe is built in
# build-win32/release, shared with scripts/test_win32.sh. Launcher.exe and
# the installer are signed with a test certificate (a PKCS#12 file, its
# password in the environment), and their signatures checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install_deps.sh
linux_build=${LINUX_BUILD:-$root/build}
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" >/dev/null
fi
dist="$linux_build/dist"
certificate=$(mktemp -d)
trap 'rm -rf "$certificate"' EXIT
tests/launcher/make_code_signing_cert.sh "$certificate"
password=$(cat "$certificate/password.txt")
WIN32_RELEASE_BUILD=${WIN32_RELEASE_BUILD:-$root/build-win32/release} DIST_DIR="$dist" \
  SIGN_PKCS12="$certificate/codesign.p12" SIGN_PASSWORD="$password" \
  scripts/package.sh "$linux_build" 2>&1 | tee "$certificate/package.log"
if grep -qF "$password" "$certificate/package.log"; then
  echo "FAIL: package.sh showed the certificate's password" >&2
  exit 1
fi
value() { sed -n "s/^$1:[A-Z]*=//p" "$linux_build/CMakeCache.txt"; }
PACKAGE_CHECK_CA="$certificate/ca.pem" \
  tests/launcher/package_check.sh "$dist" "$(value LAUNCHER_ID)" "$(value LAUNCHER_TITLE)"
