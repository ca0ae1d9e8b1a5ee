#!/usr/bin/env bash
# Cross-builds zstd and lz4 for the Windows build, as static libraries, from
# Debian's own source packages (the newest version whose sources the archive
# serves), into PREFIX/include and PREFIX/lib; the sources are kept in
# PREFIX-src. Nothing is done when PREFIX is already complete. Pass PREFIX in
# LAUNCHER_WIN32_DEPS. Needs a deb-src entry for apt-get source: when the
# system has none, one mirroring its deb entries is added.
# Usage: scripts/build_win32_deps.sh PREFIX
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2)

if [ $# -ne 1 ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
stamp="$prefix/.complete"
[ -f "$stamp" ] && exit 0

host=x86_64-w64-mingw32
cc="$host-gcc-posix"
ar="$host-ar"
command -v "$cc" >/dev/null || {
  echo "$cc not found: run scripts/install_deps.sh" >&2
  exit 1
}
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

# apt-get source reads the source indexes, which apt only fetches for
# deb-src entries: when there are none, the deb entries of Debian's own
# archive are mirrored in a file of ours.
has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsE '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
if ! has_deb_src; then
  debian=/etc/apt/sources.list.d/debian.sources
  if [ -f "$debian" ]; then
    ours=/etc/apt/sources.list.d/launcher-deb-src.sources
    sed 's/^Types:.*/Types: deb-src/' "$debian" | $sudo_cmd tee "$ours" >/dev/null
  elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
    ours=/etc/apt/sources.list.d/launcher-deb-src.list
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list | $sudo_cmd tee "$ours" >/dev/null
  else
    echo "No deb-src entry for apt-get source, and no deb entry to mirror" >&2
    exit 1
  fi
  echo "Added $ours for apt-get source"
fi
if [ -z "$(apt-cache showsrc libzstd 2>/dev/null)" ] || [ -z "$(apt-cache showsrc lz4 2>/dev/null)" ]; then
  $sudo_cmd apt-get update
fi
command -v dpkg-source >/dev/null || $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y dpkg-dev

# The sources, unpacked once. The newest version first; an older one when the
# archive does not serve its files (the security archive's source pool may
# not be mirrored).
src="$prefix-src"
mkdir -p "$src"
# fetch PACKAGE: prints the unpacked folder of PACKAGE's source.
# source_dir PACKAGE VERSION: where apt-get source unpacks it.
source_dir() {
  local upstream=${2#*:}
  echo "$src/$1-${upstream%-*}"
}
fetch() {
  local versions version dir
  versions=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vru)
  for version in $versions; do
    dir=$(source_dir "$1" "$version")
    [ "$(cat "$dir/.version" 2>/dev/null)" = "$version" ] && { echo "$dir"; return; }
  done
  for version in $versions; do
    dir=$(source_dir "$1" "$version")
    rm -rf "$dir"
    local status=0
    (cd "$src" && apt-get source -q "$1=$version" >"$src/apt.log" 2>&1) || status=$?
    if [ "$status" -eq 0 ] && [ -d "$dir" ]; then
      echo "$version" >"$dir/.version"
      echo "Source of $1 $version in $dir" >&2
      echo "$dir"
      return
    fi
    grep -m 1 '^E:' "$src/apt.log" >&2 || true
    echo "apt-get source $1=$version failed (all it said: $src/apt.log)" >&2
  done
  echo "No source of $1 could be fetched (is there a deb-src entry?)" >&2
  return 1
}
zstd=$(fetch libzstd)
lz4=$(fetch lz4)

mkdir -p "$prefix/include" "$prefix/lib"

# zstd's whole library, single-threaded (no winpthread for it to need).
# The compilers' warnings about code not ours go to a log, shown on failure.
log="$src/build.log"
make -C "$zstd/lib" -j "$jobs" CC="$cc" AR="$ar" ZSTD_LEGACY_SUPPORT=0 libzstd.a >"$log" 2>&1 || {
  cat "$log" >&2
  exit 1
}
cp "$zstd/lib/libzstd.a" "$prefix/lib/"
cp "$zstd/lib/zstd.h" "$zstd/lib/zstd_errors.h" "$zstd/lib/zdict.h" "$prefix/include/"

# lz4's block format is all the transfer uses: lz4.c alone.
obj="$src/lz4-obj"
mkdir -p "$obj"
"$cc" -O3 -c "$lz4/lib/lz4.c" -o "$obj/lz4.o"
rm -f "$prefix/lib/liblz4.a"
"$ar" rcs "$prefix/lib/liblz4.a" "$obj/lz4.o"
cp "$lz4/lib/lz4.h" "$prefix/include/"

printf '%s\n%s\n' "$(basename "$zstd")" "$(basename "$lz4")" >"$stamp"
echo "zstd and lz4 for Windows in $prefix ($(basename "$zstd"), $(basename "$lz4"))"
