#!/usr/bin/env bash
# Makes the players' packages from the Linux build (build/, the default
# identity as scripts/test.sh configures it) and checks them: the tarball,
# the zip, and the installer and uninstaller under Wine
# (tests/launcher/package_check.sh). The Release Launcher.exe is built in
# build-win32/release, shared with scripts/test_win32.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

linux_build=${LINUX_BUILD:-$root/build}
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  scripts/install_deps.sh
  cmake -S . -B "$linux_build" >/dev/null
fi
dist="$linux_build/dist"
WIN32_RELEASE_BUILD=${WIN32_RELEASE_BUILD:-$root/build-win32/release} DIST_DIR="$dist" \
  scripts/package.sh "$linux_build"
value() { sed -n "s/^$1:[A-Z]*=//p" "$linux_build/CMakeCache.txt"; }
tests/launcher/package_check.sh "$dist" "$(value LAUNCHER_ID)" "$(value LAUNCHER_TITLE)"
