#!/usr/bin/env bash
# Cross-builds the library and its tests for Windows with mingw-w64 and runs
# them under Wine, against real rsync daemons on the Linux side.
# Needs the Linux build in build/ for the daemon broker (scripts/test.sh
# makes it; otherwise it is built here).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
source "$root/scripts/ci_stages.sh"
# Alone, it reports its own stages; under scripts/test.sh, test.sh does.
own_report=0
[ "$ci_times_dir" != "${CI_TIMES_OWNER:-}" ] || { own_report=1; trap stage_report EXIT; }

"$root/scripts/install_deps.sh"

linux_build=${LINUX_BUILD:-$root/build}
win_build=${WIN32_BUILD:-$root/build-win32}
if [ ! -x "$linux_build/tests/daemon_broker" ]; then
  cmake -S . -B "$linux_build" -DLAUNCHER_BUILD_TESTS=ON >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target daemon_broker
fi

# GoogleTest for the Win32 side, built once from Debian's sources.
gtest_prefix="$win_build/googletest"
deps_prefix="$win_build/win32-deps"
build_dependencies() {
  if [ ! -f "$gtest_prefix/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$win_build/googletest-build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
    cmake --build "$win_build/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$win_build/googletest-build" >/dev/null
  fi
  # zstd and lz4, from Debian's sources too.
  "$root/scripts/build_win32_deps.sh" "$deps_prefix"
}
stage "Win32: dependencies" build_dependencies

stage "Win32: configure" cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=ON -DLAUNCHER_WIN32_DEPS="$gtest_prefix;$deps_prefix"
stage "Win32: build" cmake --build "$win_build" -j "$jobs"

# A fresh Wine prefix per run, and one persistent wine server for all test
# programs.
# The server and Wine's own background programs (started by wineboot) keep
# running between tests: their output must go nowhere, or they would hold
# the pipe of whichever program started them open.
scratch=$(mktemp -d /tmp/launcher-wine-XXXXXX)
broker_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$broker_pid" ] && kill -- "-$broker_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
  [ "$own_report" = 0 ] || stage_report
}
trap cleanup EXIT
# The launcher's window tests need a display: a virtual one, before Wine
# starts, so that all of Wine's programs use it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$scratch/display")"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stage "Win32: Wine prefix" scripts/start_wine.sh

# Real daemons, started on request of the tests (see tests/support/rsync_daemon.h).
mkdir -p "$scratch/tmp"
setsid "$linux_build/tests/daemon_broker" "$scratch/broker-port" >/dev/null 2>&1 &
broker_pid=$!
for _ in $(seq 100); do [ -s "$scratch/broker-port" ] && break; sleep 0.05; done
export LAUNCHER_DAEMON_BROKER_PORT=$(cat "$scratch/broker-port")
export LAUNCHER_TEST_TMP="$scratch/tmp"
export REQUIRE_RSYNC_DAEMON=1

# ctest lists each program's tests under Wine before it runs them, one
# program after another: the lists are made here, several at once.
list_tests() {
  find "$win_build/tests" -maxdepth 1 -name '*\[1\]_include.cmake' -print0 |
    xargs -0 -P "$((jobs * 4))" -I{} cmake -DINCLUDE_FILE={} -P "$root/tests/support/list_gtest_tests.cmake"
}
stage "Win32: test lists" list_tests

# WIN32_TEST_FILTER (a ctest -R pattern) runs only those tests, for work
# on one part; the packages' checks then are left out.
if [ -n "${WIN32_TEST_FILTER:-}" ]; then
  (cd "$win_build" && ctest --output-on-failure -j "$((jobs * 4))" -R "$WIN32_TEST_FILTER")
  exit 0
fi
# Four at a time for each core: under Wine too most tests wait on daemons,
# servers and timers.
stage_ctest "Win32: tests" "$win_build" --output-on-failure -j "$((jobs * 4))"
stage "Win32: fetch check" tests/launcher/fetch_win32_check.sh "$win_build/bench/fetch.exe"
# The players' zip and installer, made as the README says, with the Linux
# build's identity; the zip's Launcher.exe updates a folder and starts the game.
stage "Win32: release build" env WIN32_RELEASE_BUILD="$win_build/release" DIST_DIR="$win_build/dist" \
  WIN32_DEPS_PREFIX="$deps_prefix" scripts/build-windows.sh "$linux_build"
id=$(sed -n 's/^LAUNCHER_ID:[A-Z]*=//p' "$linux_build/CMakeCache.txt")
stage "Win32: zip check" tests/launcher/launcher_zip_check.sh "$win_build/dist/$id-windows.zip" \
  "$win_build/tests/fake_game_win32.exe"
echo "Win32 tests passed."
