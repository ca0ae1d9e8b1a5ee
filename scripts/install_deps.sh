#!/usr/bin/env bash
# Debian packages needed to build, test and demo the launcher, for Linux and
# for the Windows cross build under Wine. One apt-get update at most.
set -euo pipefail
linux_packages=(build-essential cmake pkg-config libssl-dev libgtest-dev libgmock-dev libgtk-3-dev
                rsync stunnel4 openssl xvfb xdotool imagemagick procps
                libcurl4-openssl-dev nginx-light
                clang libclang-rt-14-dev desktop-file-utils unzip
                libxxhash-dev zlib1g-dev libzstd-dev liblz4-dev ccache)
# Wine's recommendations (fonts, media, ...) are not needed for the tests.
# Wine's bcrypt checks ECDSA signatures through GnuTLS, loaded at run time.
# nsis makes the players' installer; osslsigncode signs it and Launcher.exe
# (openssl makes the tests' certificate). dpkg-dev unpacks the sources of
# zstd and lz4 (scripts/build_win32_deps.sh).
win32_packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest libgnutls30 nsis osslsigncode openssl
                libz-mingw-w64-dev dpkg-dev)

missing() {
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || echo "$package"
  done
}
mapfile -t linux_missing < <(missing "${linux_packages[@]}")
mapfile -t win32_missing < <(missing "${win32_packages[@]}")
[ "${#linux_missing[@]}" -eq 0 ] && [ "${#win32_missing[@]}" -eq 0 ] && exit 0

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update
if [ "${#linux_missing[@]}" -gt 0 ]; then
  $sudo_cmd apt-get install -y "${linux_missing[@]}"
fi
if [ "${#win32_missing[@]}" -gt 0 ]; then
  $sudo_cmd apt-get install -y --no-install-recommends "${win32_missing[@]}"
fi
