#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs, builds, and runs every test:
# once normally, a studio's publishing from the key to a player's update, the
# library's tests cross-built for Windows under Wine, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers.
# At the end (or at a failure) it prints each stage's time, the total and
# the 20 slowest tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci_stages.sh
trap stage_report EXIT

stage "install dependencies" scripts/install_deps.sh

# The tests reach their daemons on loopback directly: a proxy of this
# machine's environment (which apt may have needed above) is not theirs.
unset RSYNC_PROXY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on daemons, servers, Wine and timers rather than compute:
# several run on each core.
test_jobs=$((jobs * 4))
# The daemon and window tests must run here, not skip.
export REQUIRE_RSYNC_DAEMON=1
# Every build goes through ccache: a machine that built the project before
# compiles only what changed, and within one run the studio check's builds
# take the objects the others made (the cache ignores the build folder's
# name; only the object files' debug paths keep the first folder's).
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1

stage "Linux: configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=ON
stage "Linux: build" cmake --build build -j "$jobs"
stage_ctest "Linux: tests" build --output-on-failure -j "$test_jobs"

# The library for Windows, under Wine (its daemons come from build/).
if [ "${SKIP_WIN32:-0}" != "1" ]; then
  LINUX_BUILD="$(pwd)/build" scripts/test_win32.sh
fi

# The players' packages: tarball, zip, and the installer under Wine.
if [ "${SKIP_PACKAGE:-0}" != "1" ]; then
  stage "packages" env LINUX_BUILD="$(pwd)/build" scripts/test_package.sh
fi

# A studio's publishing as docs/publishing.md tells it, from the key to a
# player's update. After the Windows builds: its own builds then find their
# objects in ccache, and it takes the Windows libraries already built.
if [ "${SKIP_STUDIO:-0}" != "1" ]; then
  stage "studio guide check" env WIN32_DEPS_PREFIX="$(pwd)/build-win32/win32-deps" tests/launcher/studio_guide_check.sh
fi

if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
  stage "sanitizers: configure" cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON \
    -DLAUNCHER_BUILD_TESTS=ON
  stage "sanitizers: build" cmake --build build-sanitize -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/support/lsan.supp:print_suppressions=0"
  stage_ctest "sanitizers: tests" build-sanitize --output-on-failure -j "$test_jobs"
fi
# The fuzz harnesses, a minute each (a longer run: scripts/fuzz.sh 600).
if [ "${SKIP_FUZZ:-0}" != "1" ]; then
  stage "fuzzers" scripts/fuzz.sh 60
fi
echo "All tests passed."
