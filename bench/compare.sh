#!/usr/bin/env bash
# Our engine (bench/fetch) beside the stock rsync client, against the same
# local daemon. Clients: ours (negotiating), ours-md5 (--no-negotiate: plain
# protocol 30 with MD5), stock (rsync -rlt, today's defaults), stock-30
# (--protocol=30), stock-z (-z) and md5 (--protocol=30
# --checksum-choice=md5). Five scenarios: one large file fresh, the same
# with nothing to do, the same after scattered changes on the server (a
# delta), many small files fresh, the same with nothing to do. For each:
# medians of RUNS runs of the wall time, the client's peak memory and the
# daemon's CPU time for the session (its reaped children's, from /proc), and
# the bytes that crossed the socket, each with its ratio to stock. The bytes
# come from one more run of each client through a counting proxy
# (bench/wire_proxy), the same measure for every client: the timed runs go
# straight to the daemon. Then bench/throttled.sh with a quarter of the
# large file's size.
#   bench/compare.sh [large file MiB, default 512] [small files, default 10000] [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
big_mib=${1:-512}
small_files=${2:-10000}
runs=${3:-3}
cmake --build build --target fetch wire_proxy -j2 >/dev/null
fetch=$PWD/build/bench/fetch

start_scratch

mkdir -p "$work/large" "$work/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/big.bin"
make_small_files "$work/small" "$small_files"
serve_module large "$work/large"
large_port=$daemon_port
large_pid=$daemon_pid
start_proxy "$large_port" 0 large-counts
large_proxy=$proxy_port
serve_module small "$work/small"
small_port=$daemon_port
small_pid=$daemon_pid
start_proxy "$small_port" 0 small-counts
small_proxy=$proxy_port
export RSYNC_PASSWORD=lamp

# One run of CLIENT into FOLDER from the daemon SERVER (large or small).
# Timed: appends "seconds peak-KiB daemon-CPU-seconds" to the scratch file
# CASE-CLIENT. Counted (through the proxy): appends "down up" bytes to
# CASE-CLIENT-bytes.
#   measure timed|counted CASE CLIENT SERVER FOLDER
measure() {
  local mode=$1 result=$2-$3 client=$3 server=$4 folder=$5
  local port pid counts before after line
  eval "pid=\$${server}_pid"
  if [ "$mode" = timed ]; then eval "port=\$${server}_port"; else eval "port=\$${server}_proxy"; fi
  local url="rsync://user@127.0.0.1:$port/rs_kelmo/"
  local command
  case $client in
    ours) command=("$fetch" 127.0.0.1 "$port" rs_kelmo "$folder") ;;
    ours-md5) command=("$fetch" --no-negotiate 127.0.0.1 "$port" rs_kelmo "$folder") ;;
    stock) command=(rsync -rlt "$url" "$folder") ;;
    stock-30) command=(rsync -rlt --protocol=30 "$url" "$folder") ;;
    stock-z) command=(rsync -rlt -z "$url" "$folder") ;;
    md5) command=(rsync -rlt --protocol=30 --checksum-choice=md5 "$url" "$folder") ;;
  esac
  counts=$server-counts
  line=$(($(wc -l < "$work/$counts") + 1))
  wait_reaped "$pid"
  before=$(daemon_cpu "$pid")
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout "$run_limit" "${command[@]}" >"$work/stdout" \
    2>"$work/stderr" || status=$?
  if [ $status != 0 ]; then
    failure_reason $status "$work/stdout" "$work/stderr" > "$work/$result-failed"
    wait_reaped "$pid"
    return 0
  fi
  if [ "$mode" = timed ]; then
    wait_reaped "$pid"
    after=$(daemon_cpu "$pid")
    echo "$(cat "$work/time") $(echo "$after - $before" | bc)" >> "$work/$result"
  else
    proxy_bytes "$counts" "$line" >> "$work/$result-bytes"
    # fetch's own count must be the proxy's, but for what the daemon sends
    # after the session's end (a few bytes), which fetch does not read.
    if [ "${client%%-*}" = ours ] && ! awk -v proxy="$(tail -n1 "$work/$result-bytes")" '
        /^socket read/ { split(proxy, p, " "); exit !(p[1] - $3 >= 0 && p[1] - $3 <= 64 && p[2] == $5) }
        END { if (NR == 0) exit 1 }' "$work/stderr"; then
      echo "warning: $result: fetch counted $(grep '^socket' "$work/stderr"), the proxy $(tail -n1 "$work/$result-bytes")" >&2
    fi
  fi
}

clients="ours ours-md5 stock stock-30 stock-z md5"
# Run 0 goes through the counting proxy; the timed runs follow.
for ((r = 0; r <= runs; r++)); do
  mode=$([ $r = 0 ] && echo counted || echo timed)
  for client in $clients; do
    rm -rf "$work/to-$client"; sync
    measure $mode large-fresh $client large "$work/to-$client"
    measure $mode large-noop $client large "$work/to-$client"
    rm -rf "$work/small-$client"; sync
    measure $mode small-fresh $client small "$work/small-$client"
    measure $mode small-noop $client small "$work/small-$client"
  done
done
for client in $clients; do ever_failed $client || cmp "$work/large/big.bin" "$work/to-$client/big.bin"; done

# The server's copy changes in 50 scattered places; every client starts
# from the old copy each time.
cp -p "$work/large/big.bin" "$work/old.bin"
change_in_50_places "$work/large/big.bin"
for ((r = 0; r <= runs; r++)); do
  mode=$([ $r = 0 ] && echo counted || echo timed)
  for client in $clients; do
    cp -p "$work/old.bin" "$work/to-$client/big.bin"; sync
    measure $mode large-delta $client large "$work/to-$client"
  done
done
for client in $clients; do ever_failed $client || cmp "$work/large/big.bin" "$work/to-$client/big.bin"; done

# The ratio of a value to stock's (" -" when stock's is 0).
#   ratio VALUE STOCK
ratio() { awk -v v="$1" -v s="$2" 'BEGIN { if (s > 0) printf " %6.2f", v / s; else printf " %6s", "-" }'; }
#   with_ratio FORMAT VALUE STOCK
with_ratio() {
  printf "$1" "$2"
  ratio "$2" "$3"
}

echo "Medians of $runs runs; x: the ratio to stock (the bytes' of down + up). Daemon CPU: its reaped"
echo "session children's user + system time (10 ms ticks). Bytes: through a counting proxy, one more run."
for case in "large-fresh:one $big_mib MiB file, fresh" "large-noop:the same, nothing to do" \
            "large-delta:the same after 50 changes of 4 KiB" \
            "small-fresh:$small_files files of 4 KiB, fresh" "small-noop:the same, nothing to do"; do
  key=${case%%:*}
  echo
  echo "${case#*:}"
  printf '  %-9s %8s %6s %9s %6s %11s %6s %10s %9s %6s\n' client "wall s" x "peak MiB" x "daemon CPU" x \
    "down KiB" "up KiB" x
  stock_s=$(median "$key-stock" 1)
  stock_m=$(median "$key-stock" 2)
  stock_c=$(median "$key-stock" 3)
  stock_b=$(awk '{ print $1 + $2 }' "$work/$key-stock-bytes")
  for client in $clients; do
    if [ -e "$work/$key-$client-failed" ]; then
      printf '  %-9s failed: %s\n' "$client" "$(cat "$work/$key-$client-failed")"
      continue
    fi
    read -r down up < "$work/$key-$client-bytes"
    printf '  %-9s' "$client"
    with_ratio ' %8.2f' "$(median "$key-$client" 1)" "$stock_s"
    with_ratio ' %9.1f' "$(echo "$(median "$key-$client" 2) / 1024" | bc -l)" "$(echo "$stock_m / 1024" | bc -l)"
    with_ratio ' %10.2fs' "$(median "$key-$client" 3)" "$stock_c"
    printf ' %10.1f %9.1f' "$(echo "$down / 1024" | bc -l)" "$(echo "$up / 1024" | bc -l)"
    ratio $((down + up)) "$stock_b"
    echo
  done
done
echo

bench/throttled.sh $(((big_mib + 3) / 4)) "$runs"
