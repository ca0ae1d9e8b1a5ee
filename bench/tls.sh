#!/usr/bin/env bash
# What TLS costs: our engine (bench/fetch) to the same local daemon in plain
# TCP and through a TLS terminator in front of it (stunnel, configured by
# scripts/make-stunnel-config.sh, as docs/publishing.md tells studios), and
# the stock client likewise (rsync, and rsync-ssl through the terminator).
# Five scenarios: one large file fresh, the same with nothing to do, the
# same after 50 scattered changes (a delta), many small files fresh, the
# same with nothing to do. For each: medians of RUNS runs of the wall time,
# the client's peak memory, and the server side's CPU for the session (the
# daemon's reaped children, plus stunnel's own for the TLS clients), each
# with its ratio to the same client in plain TCP. Then the large file fresh
# over a 1 Gbit/s link (bench/wire_proxy in front of the daemon and of the
# terminator): on loopback the terminator's encryption and the client's
# decryption share the machine's cores with the copy itself, on a line they
# hide behind it.
#   bench/tls.sh [large file MiB, default 512] [small files, default 10000] [runs, default 3]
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

# A CA and a certificate for localhost, as the publishing guide makes them.
mkdir -p "$work/tls"
(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
    -days 30 -subj "/CN=Bench CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 \
    -extfile server.ext 2>/dev/null
)

# stunnel in front of PORT; sets tls_port and tls_pid.
#   serve_tls NAME PORT
serve_tls() {
  local _
  tls_port=$((20000 + RANDOM % 20000))
  scripts/make-stunnel-config.sh --cert "$work/tls/server.pem" --key "$work/tls/server.key" \
    --accept "127.0.0.1:$tls_port" --connect "127.0.0.1:$2" --log "$work/tls/$1.log" > "$work/tls/$1.conf"
  stunnel4 "$work/tls/$1.conf" >/dev/null 2>&1 &
  tls_pid=$!
  pids+=("$tls_pid")
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "stunnel did not start on $tls_port" >&2
  exit 1
}

mkdir -p "$work/large" "$work/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/big.bin"
make_small_files "$work/small" "$small_files"
serve_module large "$work/large"
large_port=$daemon_port large_pid=$daemon_pid
serve_tls large "$large_port"
large_tls_port=$tls_port large_tls_pid=$tls_pid
serve_module small "$work/small"
small_port=$daemon_port small_pid=$daemon_pid
serve_tls small "$small_port"
small_tls_port=$tls_port small_tls_pid=$tls_pid
# The large module again, behind 1 Gbit/s each way.
start_proxy "$large_port" 125000000 gbit-counts
gbit_port=$proxy_port gbit_pid=$large_pid
start_proxy "$large_tls_port" 125000000 gbit-tls-counts
gbit_tls_port=$proxy_port gbit_tls_pid=$large_tls_pid
export RSYNC_PASSWORD=lamp RSYNC_SSL_TYPE=openssl RSYNC_SSL_CA_CERT="$work/tls/ca.pem"

# One timed run of CLIENT into FOLDER from SERVER (large or small): appends
# "seconds peak-KiB server-CPU-seconds" to the scratch file CASE-CLIENT.
#   measure CASE CLIENT SERVER FOLDER
measure() {
  local result=$1-$2 client=$2 server=$3 folder=$4
  local port tls_port pid tls_pid before after
  eval "port=\$${server}_port tls_port=\$${server}_tls_port pid=\$${server}_pid tls_pid=\$${server}_tls_pid"
  local command
  case $client in
    ours) command=("$fetch" 127.0.0.1 "$port" rs_kelmo "$folder") ;;
    ours-tls) command=("$fetch" --tls-ca="$work/tls/ca.pem" localhost "$tls_port" rs_kelmo "$folder") ;;
    stock) command=(rsync -rlt "rsync://user@127.0.0.1:$port/rs_kelmo/" "$folder") ;;
    stock-tls) command=(rsync-ssl -rlt "rsync://user@localhost:$tls_port/rs_kelmo/" "$folder") ;;
  esac
  wait_reaped "$pid"
  before=$(echo "$(daemon_cpu "$pid") + $(daemon_cpu "$tls_pid")" | bc)
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout "$run_limit" "${command[@]}" >"$work/stdout" \
    2>"$work/stderr" || status=$?
  if [ $status != 0 ]; then
    failure_reason $status "$work/stdout" "$work/stderr" > "$work/$result-failed"
    wait_reaped "$pid"
    return 0
  fi
  wait_reaped "$pid"
  after=$(echo "$(daemon_cpu "$pid") + $(daemon_cpu "$tls_pid")" | bc)
  echo "$(cat "$work/time") $(echo "$after - $before" | bc)" >> "$work/$result"
}

clients="ours ours-tls stock stock-tls"
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    rm -rf "$work/to-$client"; sync
    measure large-fresh $client large "$work/to-$client"
    measure large-noop $client large "$work/to-$client"
    rm -rf "$work/small-$client"; sync
    measure small-fresh $client small "$work/small-$client"
    measure small-noop $client small "$work/small-$client"
  done
done
for client in $clients; do ever_failed $client || cmp "$work/large/big.bin" "$work/to-$client/big.bin"; done
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    rm -rf "$work/gbit-$client"; sync
    measure gbit-fresh $client gbit "$work/gbit-$client"
  done
done

# The server's copy changes in 50 scattered places; every client starts
# from the old copy each time.
cp -p "$work/large/big.bin" "$work/old.bin"
change_in_50_places "$work/large/big.bin"
for ((r = 1; r <= runs; r++)); do
  for client in $clients; do
    cp -p "$work/old.bin" "$work/to-$client/big.bin"; sync
    measure large-delta $client large "$work/to-$client"
  done
done
for client in $clients; do ever_failed $client || cmp "$work/large/big.bin" "$work/to-$client/big.bin"; done

# The ratio of a value to the plain client's (" -" when that is 0).
#   ratio VALUE PLAIN
ratio() { awk -v v="$1" -v s="$2" 'BEGIN { if (s > 0) printf " %6.2f", v / s; else printf " %6s", "-" }'; }

echo "Medians of $runs runs; x: the ratio to the same client in plain TCP. Server CPU: the daemon's"
echo "reaped session children's user + system time, plus stunnel's for the TLS clients (10 ms ticks)."
for case in "large-fresh:one $big_mib MiB file, fresh" "large-noop:the same, nothing to do" \
            "large-delta:the same after 50 changes of 4 KiB" \
            "small-fresh:$small_files files of 4 KiB, fresh" "small-noop:the same, nothing to do" \
            "gbit-fresh:one $big_mib MiB file, fresh, over 1 Gbit/s"; do
  key=${case%%:*}
  echo
  echo "${case#*:}"
  printf '  %-9s %8s %6s %9s %6s %11s %6s\n' client "wall s" x "peak MiB" x "server CPU" x
  for client in $clients; do
    if [ -e "$work/$key-$client-failed" ]; then
      printf '  %-9s failed: %s\n' "$client" "$(cat "$work/$key-$client-failed")"
      continue
    fi
    plain=${client%-tls}
    [ -e "$work/$key-$plain-failed" ] && plain=$client
    printf '  %-9s %8.2f' "$client" "$(median "$key-$client" 1)"
    ratio "$(median "$key-$client" 1)" "$(median "$key-$plain" 1)"
    printf ' %9.1f' "$(echo "$(median "$key-$client" 2) / 1024" | bc -l)"
    ratio "$(median "$key-$client" 2)" "$(median "$key-$plain" 2)"
    printf ' %10.2fs' "$(median "$key-$client" 3)"
    ratio "$(median "$key-$client" 3)" "$(median "$key-$plain" 3)"
    echo
  done
done
