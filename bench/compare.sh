#!/usr/bin/env bash
# Side-by-side measurement of our client (bench/fetch) and the stock rsync
# client against the same local daemon: a fresh download of one large file,
# and a no-op run over thousands of small files. Prints wall time and peak
# memory of each, and the ratios.
#   bench/compare.sh [size of the large file in MiB, default 512] [small files, default 5000]
set -euo pipefail
cd "$(dirname "$0")/.."
big_mib=${1:-512}
small_files=${2:-5000}
cmake --build build --target fetch -j2 >/dev/null

work=$(mktemp -d)
trap 'kill $daemon 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/large" "$work/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/big.bin"
for i in $(seq "$small_files"); do
  dir="$work/small/d$((i % 50))"
  mkdir -p "$dir"
  printf 'file %d\n' "$i" > "$dir/f$i.txt"
done
printf 'user:lamp\n' > "$work/secrets"
chmod 600 "$work/secrets"
port=$(( (RANDOM % 20000) + 30000 ))
cat > "$work/rsyncd.conf" <<CONF
port = $port
address = 127.0.0.1
use chroot = no
pid file = $work/rsyncd.pid
CONF
for name in large small; do
  printf '[%s]\npath = %s\nread only = yes\nauth users = user\nsecrets file = %s\nuid = %s\ngid = %s\n' \
    "$name" "$work/$name" "$work/secrets" "$(id -u)" "$(id -g)" >> "$work/rsyncd.conf"
done
rsync --daemon --no-detach --config="$work/rsyncd.conf" &
daemon=$!
sleep 1
export RSYNC_PASSWORD=lamp

# Runs a command; prints "seconds kilobytes".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}

report() {
  local label=$1 ours=$2 theirs=$3
  read -r ours_s ours_kb <<<"$ours"
  read -r theirs_s theirs_kb <<<"$theirs"
  printf '%-28s ours %7.2f s %8d KiB | rsync %7.2f s %8d KiB | time ratio %.2f, memory ratio %.2f\n' \
    "$label" "$ours_s" "$ours_kb" "$theirs_s" "$theirs_kb" \
    "$(echo "$ours_s / ($theirs_s + 0.001)" | bc -l)" "$(echo "$ours_kb / $theirs_kb" | bc -l)"
}

sync_caches() { sync; }

rm -rf "$work/a" "$work/b"; sync_caches
ours=$(measure build/bench/fetch 127.0.0.1 "$port" large "$work/a")
theirs=$(measure rsync -rlt --protocol=30 "rsync://user@127.0.0.1:$port/large/" "$work/b")
cmp "$work/large/big.bin" "$work/a/big.bin"
report "fresh ${big_mib} MiB file" "$ours" "$theirs"
# The stock client negotiates a faster whole-file checksum than protocol 30's
# MD5, which our fixed command line keeps; this is the like-for-like baseline.
rm -rf "$work/b"; sync
theirs=$(measure rsync -rlt --protocol=30 --checksum-choice=md5 "rsync://user@127.0.0.1:$port/large/" "$work/b")
report "same, rsync also MD5" "$ours" "$theirs"

rm -rf "$work/a" "$work/b"
build/bench/fetch 127.0.0.1 "$port" small "$work/a" >/dev/null
rsync -rlt --protocol=30 "rsync://user@127.0.0.1:$port/small/" "$work/b"
ours=$(measure build/bench/fetch 127.0.0.1 "$port" small "$work/a")
theirs=$(measure rsync -rlt --protocol=30 "rsync://user@127.0.0.1:$port/small/" "$work/b")
report "no-op, ${small_files} files" "$ours" "$theirs"
