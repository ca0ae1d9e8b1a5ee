#!/usr/bin/env bash
# Builds Launcher.exe for 64-bit Windows (Release, cross-built with
# mingw-w64) and packs it alone into build-win32/Launcher-windows.zip, the
# file that players get. Checks that the program needs no DLL beyond those
# that come with Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install_deps.sh"

# Apart from the test tree in build-win32/, so that neither rebuilds the other.
build=${WIN32_RELEASE_BUILD:-$root/build-win32/release}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target Launcher

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$build/Launcher.exe" "$staging/Launcher.exe"
x86_64-w64-mingw32-strip "$staging/Launcher.exe"

# The C and C++ runtimes are linked in: no libstdc++, libgcc or
# libwinpthread DLL may be asked for.
imports=$(x86_64-w64-mingw32-objdump -p "$staging/Launcher.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(grep -viE '^(advapi32|bcrypt|comctl32|gdi32|kernel32|msvcrt|user32|ws2_32)\.dll$' <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "Launcher.exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi

zip="$root/build-win32/Launcher-windows.zip"
mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$staging" && cmake -E tar cf "$zip" --format=zip Launcher.exe)
echo "$zip: Launcher.exe ($(stat -c %s "$staging/Launcher.exe") bytes), imports $(echo $imports)"
