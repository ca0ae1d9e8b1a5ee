#!/usr/bin/env bash
# Our engine (bench/fetch) beside the stock rsync client, against the same
# local daemon, in one run: the stock client forced to our digest work
# (protocol 30 with MD5) and with its defaults. Five scenarios: one large
# file fresh, the same with nothing to do, the same after scattered changes
# on the server (a delta), many small files fresh, the same with nothing to
# do. Prints medians of RUNS runs (wall time and peak memory) and the ratios.
#   bench/compare.sh [large file MiB, default 512] [small files, default 10000] [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
big_mib=${1:-512}
small_files=${2:-10000}
runs=${3:-3}
cmake --build build --target fetch -j2 >/dev/null
fetch=$PWD/build/bench/fetch

start_scratch

mkdir -p "$work/large" "$work/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/big.bin"
make_small_files "$work/small" "$small_files"
serve_module large "$work/large"
large_port=$daemon_port
serve_module small "$work/small"
small_port=$daemon_port
export RSYNC_PASSWORD=lamp

# One run of a client (ours, md5 or stock) into FOLDER from PORT; appends
# "seconds kilobytes" to the file named after the case.
measure() {
  local result=$1 client=$2 port=$3 folder=$4
  local command
  case $client in
    ours) command=("$fetch" 127.0.0.1 "$port" rs_kelmo "$folder") ;;
    md5) command=(rsync -rlt --protocol=30 --checksum-choice=md5 "rsync://user@127.0.0.1:$port/rs_kelmo/" "$folder") ;;
    stock) command=(rsync -rlt --protocol=30 "rsync://user@127.0.0.1:$port/rs_kelmo/" "$folder") ;;
  esac
  /usr/bin/time -f '%e %M' -o "$work/time" "${command[@]}" >/dev/null 2>&1
  cat "$work/time" >> "$work/$result"
}

clients="ours md5 stock"
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    rm -rf "$work/to-$client"; sync
    measure "large-fresh-$client" $client $large_port "$work/to-$client"
    measure "large-noop-$client" $client $large_port "$work/to-$client"
    rm -rf "$work/small-$client"; sync
    measure "small-fresh-$client" $client $small_port "$work/small-$client"
    measure "small-noop-$client" $client $small_port "$work/small-$client"
  done
done
cmp "$work/large/big.bin" "$work/to-ours/big.bin"

# The server's copy changes in 50 scattered places; every client starts
# from the old copy each time.
cp -p "$work/large/big.bin" "$work/old.bin"
size=$((big_mib * 1024 * 1024))
for i in $(seq 0 49); do
  offset=$(( (size / 50) * i + (i * 7919 % 4096) ))
  head -c 4096 /dev/urandom | dd of="$work/large/big.bin" bs=4096 seek="$offset" oflag=seek_bytes conv=notrunc status=none
done
touch -d '+1 hour' "$work/large/big.bin"
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    cp -p "$work/old.bin" "$work/to-$client/big.bin"; sync
    measure "large-delta-$client" $client $large_port "$work/to-$client"
  done
done
cmp "$work/large/big.bin" "$work/to-ours/big.bin"

ratio() { echo "$1 / ($2 + 0.001)" | bc -l; }

printf '%-30s %8s %8s %8s %10s %10s | %8s %8s %8s\n' case "ours s" "md5 s" "stock s" "ours/md5" "ours/stock" \
  "ours KiB" "md5 KiB" "stock KiB"
for case in "large-fresh:one $big_mib MiB file, fresh" "large-noop:the same, nothing to do" \
            "large-delta:the same after 50 changes" "small-fresh:$small_files files of 4 KiB, fresh" \
            "small-noop:the same, nothing to do"; do
  key=${case%%:*}
  label=${case#*:}
  ours=$(median "$key-ours" 1)
  md5=$(median "$key-md5" 1)
  stock=$(median "$key-stock" 1)
  printf '%-30s %8.2f %8.2f %8.2f %10.2f %10.2f | %8d %8d %8d\n' "$label" "$ours" "$md5" "$stock" \
    "$(ratio "$ours" "$md5")" "$(ratio "$ours" "$stock")" \
    "$(median "$key-ours" 2)" "$(median "$key-md5" 2)" "$(median "$key-stock" 2)"
done
