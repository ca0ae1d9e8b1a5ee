#!/usr/bin/env bash
# A player on a 100 Mbit/s link: our engine (bench/fetch, negotiating, with
# each compression) beside the stock rsync client with -z and with its
# defaults, through bench/wire_proxy limited to 100 Mbit/s each way. The
# module is game-like: half text that compresses about 3:1, half random.
# Two scenarios: fresh, and after 50 scattered changes of 4 KiB (each client
# starts from the old copy). Medians of RUNS runs of the wall time and the
# daemon's CPU time, and the bytes the proxy passed, with ratios to stock.
#   bench/throttled.sh [module MiB, default 128] [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
mib=${1:-128}
runs=${2:-3}
rate=12500000
cmake --build build --target fetch wire_proxy -j2 >/dev/null
fetch=$PWD/build/bench/fetch

start_scratch
make_compressible_module "$work/module" "$mib"
serve_module module "$work/module"
daemon=$daemon_pid
start_proxy "$daemon_port" "$rate" counts
export RSYNC_PASSWORD=lamp

# One run of CLIENT into FOLDER through the proxy; appends "seconds
# daemon-CPU-seconds down-bytes up-bytes" to the scratch file CASE-CLIENT.
#   measure CASE CLIENT FOLDER
measure() {
  local result=$1-$2 client=$2 folder=$3 line before after start end
  local url="rsync://user@127.0.0.1:$proxy_port/rs_kelmo/"
  local command
  case $client in
    ours-*) command=("$fetch" --compress="${client#ours-}" 127.0.0.1 "$proxy_port" rs_kelmo "$folder") ;;
    stock-z) command=(rsync -rlt -z "$url" "$folder") ;;
    stock) command=(rsync -rlt "$url" "$folder") ;;
  esac
  line=$(($(wc -l < "$work/counts") + 1))
  wait_reaped "$daemon"
  before=$(daemon_cpu "$daemon")
  start=$EPOCHREALTIME
  local status=0
  timeout "$run_limit" "${command[@]}" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ $status != 0 ]; then
    failure_reason $status "$work/stdout" "$work/stderr" > "$work/$result-failed"
    wait_reaped "$daemon"
    return 0
  fi
  end=$EPOCHREALTIME
  wait_reaped "$daemon"
  after=$(daemon_cpu "$daemon")
  echo "$(echo "$end - $start" | bc) $(echo "$after - $before" | bc) $(proxy_bytes counts "$line")" >> "$work/$result"
}

clients="ours-zstd ours-lz4 ours-zlib ours-no stock-z stock"
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    rm -rf "$work/to-$client"; sync
    measure fresh $client "$work/to-$client"
  done
done
for client in $clients; do ever_failed $client || diff -r -x .morvenly "$work/module" "$work/to-$client"; done

# 50 changes of 4 KiB spread over the files (new text in text, random in
# packs); every client starts from the old copy each time.
cp -a "$work/module" "$work/old"
mapfile -t files < <(cd "$work/module" && find . -type f | sort)
compressible_text 204800 2 > "$work/new-text"
for i in $(seq 0 49); do
  file=$work/module/${files[$((i * 7 % ${#files[@]}))]}
  size=$(stat -c %s "$file")
  offset=$(( (size / 50) * i % (size - 4096) ))
  case $file in
    *.pak) head -c 4096 /dev/urandom ;;
    *) dd if="$work/new-text" bs=4096 skip="$i" count=1 status=none ;;
  esac | dd of="$file" bs=4096 seek="$offset" oflag=seek_bytes conv=notrunc status=none
  touch -d '+1 hour' "$file"
done
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    rm -rf "$work/to-$client"; cp -a "$work/old" "$work/to-$client"; sync
    measure changed $client "$work/to-$client"
  done
done
for client in $clients; do ever_failed $client || diff -r -x .morvenly "$work/module" "$work/to-$client"; done

#   ratio VALUE STOCK
ratio() { awk -v v="$1" -v s="$2" 'BEGIN { if (s > 0) printf " %6.2f", v / s; else printf " %6s", "-" }'; }

echo "Through a 100 Mbit/s link (each way): a $mib MiB module, half text (3:1), half random."
echo "Medians of $runs runs; x: the ratio to stock (the bytes' of down + up)."
for case in "fresh:fresh" "changed:after 50 scattered changes of 4 KiB"; do
  key=${case%%:*}
  echo
  echo "${case#*:}"
  printf '  %-9s %8s %6s %11s %6s %10s %9s %6s\n' client "wall s" x "daemon CPU" x "down KiB" "up KiB" x
  stock_s=$(median "$key-stock" 1)
  stock_c=$(median "$key-stock" 2)
  stock_b=$(median "$key-stock" 3)
  stock_b=$((stock_b + $(median "$key-stock" 4)))
  for client in $clients; do
    if [ -e "$work/$key-$client-failed" ]; then
      printf '  %-9s failed: %s\n' "$client" "$(cat "$work/$key-$client-failed")"
      continue
    fi
    s=$(median "$key-$client" 1)
    c=$(median "$key-$client" 2)
    down=$(median "$key-$client" 3)
    up=$(median "$key-$client" 4)
    printf '  %-9s %8.2f' "$client" "$s"
    ratio "$s" "$stock_s"
    printf ' %10.2fs' "$c"
    ratio "$c" "$stock_c"
    printf ' %10.1f %9.1f' "$(echo "$down / 1024" | bc -l)" "$(echo "$up / 1024" | bc -l)"
    ratio $((down + up)) "$stock_b"
    echo
  done
done
