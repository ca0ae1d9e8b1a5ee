#!/usr/bin/env bash
# Debian packages needed to build, test and demo the launcher.
set -euo pipefail
packages=(build-essential cmake pkg-config libssl-dev libgtest-dev libgmock-dev libgtk-3-dev
          rsync xvfb xdotool imagemagick procps
          clang libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
