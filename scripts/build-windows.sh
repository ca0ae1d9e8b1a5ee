#!/usr/bin/env bash
# Builds what Windows players get, with the identity configured in BUILD_DIR
# (default build/): Launcher.exe (Release, cross-built with mingw-w64,
# stripped, needing no DLL beyond those that come with Windows) zipped with
# its README.txt, and the installer, into dist/ (or $DIST_DIR). It is the
# Windows part of scripts/package.sh. A studio configures its folder with
# its preset first:
#   cmake -C studio.cmake -S . -B build-studio && scripts/build-windows.sh build-studio
# Usage: scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: $0 [BUILD_DIR]" >&2
  exit 2
fi
build=${1:-build}
if [ $# -eq 0 ] && [ ! -f "$build/CMakeCache.txt" ]; then
  # Only when no folder was named, and said aloud.
  echo "build/ is not configured: packaging the default identity (cmake/launcher_identity.cmake)"
  scripts/install_deps.sh
  cmake -S . -B "$build" >/dev/null
fi
exec scripts/package.sh --windows "$build"
