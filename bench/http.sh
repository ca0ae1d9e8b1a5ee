#!/usr/bin/env bash
# The launcher's update (bench/update, with the publisher's key) from a web
# server beside the same update from a daemon, on the same signed modules:
# the tree "launcher-publish http-export" writes, served by nginx with
# Debian's settings (sendfile, a worker per core), against the module's
# folder served by an rsync daemon. Five scenarios: one large file fresh,
# the same with nothing to do, the same after 50 scattered changes of
# 4 KiB (a new release), many small files fresh, the same with nothing to
# do. For each, medians of RUNS runs: the wall time and the client's peak
# memory; the server's CPU for the update (the daemon's reaped session
# children; nginx's workers, user + system from /proc, before and after);
# the bytes and requests: nginx's access log for the run (body bytes
# served, bytes on the wire with headers and requests, requests made), the
# daemon's bytes on the wire from one more run through a counting proxy
# (bench/wire_proxy; the update opens more than one connection). Ratios are
# http / daemon, with the goals beside. Then what an origin behind a cache
# serves per release: what each export added.
#   bench/http.sh [large file MiB, default 512] [small files, default 10000] [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
big_mib=${1:-512}
small_files=${2:-10000}
runs=${3:-3}
cmake --build build --target update wire_proxy launcher-publish -j2 >/dev/null
update=$PWD/build/bench/update
publish=$PWD/build/launcher-publish
command -v nginx >/dev/null || {
  echo "nginx is missing (apt-get install nginx-light)" >&2
  exit 1
}

start_scratch

# The files of an export tree, "path size" a line, sorted.
#   tree_listing FOLDER
tree_listing() { (cd "$1" && find . -type f -printf '%P %s\n' | sort); }

# Exports the signed module FOLDER into the tree OUT and appends to the
# scratch file origin-bytes "NAME bytes": what the export added, which is
# what a cache in front of the origin asks it for once (new content, and
# the four signed files at the top, which change with every release).
#   export_release NAME FOLDER OUT
export_release() {
  local before=$work/listing-before after=$work/listing-after
  mkdir -p "$3"
  tree_listing "$3" >"$before"
  "$publish" http-export "$2" "$3" >/dev/null
  tree_listing "$3" >"$after"
  echo "$1 $(comm -13 "$before" "$after" | awk '
    /^morvenly-/ { top += $2; next }
    { added += $2 }
    END { print added + top }')" >>"$work/origin-bytes"
}

# nginx serving FOLDER on a free loopback port, its access log one line per
# request: status, body bytes, bytes sent with headers, request length.
# Sets nginx_port and nginx_pid.
#   serve_http FOLDER
serve_http() {
  local root=$1 conf=$work/nginx/nginx.conf _
  mkdir -p "$work/nginx"
  for _ in 1 2 3 4 5; do
    nginx_port=$((20000 + RANDOM % 20000))
    cat >"$conf" <<CONF
daemon off;
worker_processes auto;
$([ "$(id -u)" != 0 ] || echo "user root root;")
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  log_format bench '\$status \$body_bytes_sent \$bytes_sent \$request_length';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx/client_body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
CONF
    nginx -e "$work/nginx/error.log" -c "$conf" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null; then
        pids+=("$nginx_pid")
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  done
  echo "nginx did not start: $(tail -n 3 "$work/nginx/error.log")" >&2
  exit 1
}

# CPU seconds of nginx's workers (and its master) so far: they live as long
# as it, so the difference around a run is what the run cost.
nginx_cpu() {
  local pid total=0 ticks
  for pid in "$nginx_pid" $(cat "/proc/$nginx_pid/task/$nginx_pid/children"); do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    total=$((total + ticks))
  done
  echo "$total $(getconf CLK_TCK)" | awk '{ printf "%.3f\n", $1 / $2 }'
}

# "down up": the bytes of every connection a run made through a counting
# proxy, from its connection number N on. The proxy serves connections one
# after the other, so one of our own that sends a single byte, made once
# the run is over, comes after all of the run's.
#   run_bytes COUNTS N PROXY-PORT
run_bytes() {
  local tries
  (exec 3<>"/dev/tcp/127.0.0.1/$3" && printf '\n' >&3) 2>/dev/null || true
  for ((tries = 0; tries < 100; tries++)); do
    tail -n +"$2" "$work/$1" | grep -q ' 1$' && break
    sleep 0.05
  done
  tail -n +"$2" "$work/$1" | awk '$2 == 1 { exit } { down += $1; up += $2 } END { print down + 0, up + 0 }'
}

mkdir -p "$work/large" "$work/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$work/large/big.bin"
make_small_files "$work/small" "$small_files"
"$publish" keygen "$work/key.pem" "$work/key.pub" >/dev/null
key=$(cat "$work/key.pub")
for module in large small; do
  "$publish" sign "$work/$module" "$work/key.pem" --release 1 >/dev/null
  export_release "$module, release 1 (all of it)" "$work/$module" "$work/http/$module"
done
serve_module large "$work/large"
large_port=$daemon_port large_pid=$daemon_pid
start_proxy "$large_port" 0 large-counts
large_proxy=$proxy_port
serve_module small "$work/small"
small_port=$daemon_port small_pid=$daemon_pid
start_proxy "$small_port" 0 small-counts
small_proxy=$proxy_port
serve_http "$work/http"
access_log=$work/nginx/access.log

# One update of FOLDER from SERVER (large or small) through PATH_ (daemon or
# http). Timed: appends "seconds peak-KiB server-CPU-seconds" to the scratch
# file CASE-PATH, and for http "body-bytes wire-bytes requests" to
# CASE-http-bytes. Counted (daemon through the proxy): appends "down up" to
# CASE-daemon-bytes.
#   measure timed|counted CASE PATH SERVER FOLDER
measure() {
  local mode=$1 result=$2-$3 path=$3 server=$4 folder=$5
  local port pid counts line before after host
  eval "pid=\$${server}_pid"
  if [ "$path" = http ]; then
    host="http://127.0.0.1:$nginx_port/$server/" port=0
    line=$(($(wc -l <"$access_log") + 1))
    before=$(nginx_cpu)
  else
    host=127.0.0.1
    if [ "$mode" = timed ]; then eval "port=\$${server}_port"; else eval "port=\$${server}_proxy"; fi
    counts=$server-counts
    line=$(($(wc -l <"$work/$counts") + 1))
    wait_reaped "$pid"
    before=$(daemon_cpu "$pid")
  fi
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout "$run_limit" "$update" "$host" "$port" "$folder" "$key" \
    >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ $status != 0 ]; then
    failure_reason $status "$work/stdout" "$work/stderr" >"$work/$result-failed"
    [ "$path" = http ] || wait_reaped "$pid"
    return 0
  fi
  if [ "$path" = http ]; then
    after=$(nginx_cpu)
    echo "$(cat "$work/time") $(echo "$after - $before" | bc)" >>"$work/$result"
    tail -n +"$line" "$access_log" |
      awk '{ body += $2; wire += $3 + $4; n++ } END { print body + 0, wire + 0, n + 0 }' >>"$work/$result-bytes"
  elif [ "$mode" = timed ]; then
    wait_reaped "$pid"
    after=$(daemon_cpu "$pid")
    echo "$(cat "$work/time") $(echo "$after - $before" | bc)" >>"$work/$result"
  else
    run_bytes "$counts" "$line" "$port" >>"$work/$result-bytes"
  fi
}

paths="daemon http"
# Run 0 counts the daemon's bytes through the proxy; the timed runs follow.
for ((r = 0; r <= runs; r++)); do
  mode=$([ $r = 0 ] && echo counted || echo timed)
  for path in $paths; do
    [ "$mode" = timed ] || [ "$path" = daemon ] || continue
    rm -rf "$work/to-$path"
    sync
    measure $mode large-fresh $path large "$work/to-$path"
    measure $mode large-noop $path large "$work/to-$path"
    rm -rf "$work/small-$path"
    sync
    measure $mode small-fresh $path small "$work/small-$path"
    measure $mode small-noop $path small "$work/small-$path"
  done
done
for path in $paths; do ever_failed $path || cmp "$work/large/big.bin" "$work/to-$path/big.bin"; done

# Release 2 changes the large file in 50 scattered places; both paths start
# from the old copy each time.
cp -p "$work/large/big.bin" "$work/old.bin"
change_in_50_places "$work/large/big.bin"
"$publish" sign "$work/large" "$work/key.pem" --release 2 >/dev/null
export_release "large, release 2 (50 changes of 4 KiB)" "$work/large" "$work/http/large"
for ((r = 0; r <= runs; r++)); do
  mode=$([ $r = 0 ] && echo counted || echo timed)
  for path in $paths; do
    [ "$mode" = timed ] || [ "$path" = daemon ] || continue
    cp -p "$work/old.bin" "$work/to-$path/big.bin"
    sync
    measure $mode large-delta $path large "$work/to-$path"
  done
done
for path in $paths; do ever_failed $path || cmp "$work/large/big.bin" "$work/to-$path/big.bin"; done

# Median of column N of a scratch file.
#   column_median FILE N
column_median() { cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The ratio of two values (" -" when the second is 0).
ratio() { awk -v v="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", v / s; else printf "-" }'; }
kib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }

echo "Medians of $runs runs; x: http / daemon. Server CPU: the daemon's reaped session children's,"
echo "nginx's workers' user + system time (10 ms ticks). Daemon bytes: down + up through a counting"
echo "proxy, one more run. Web server bytes: from nginx's access log, the bodies served and all on the"
echo "wire (answers with their headers, plus the requests)."
goals=()
for case in "large-fresh:one $big_mib MiB file, fresh" "large-noop:the same, nothing to do" \
  "large-delta:the same after 50 changes of 4 KiB" \
  "small-fresh:$small_files files of 4 KiB, fresh" "small-noop:the same, nothing to do"; do
  key_=${case%%:*}
  echo
  echo "${case#*:}"
  if [ -e "$work/$key_-daemon-failed" ] || [ -e "$work/$key_-http-failed" ]; then
    for path in $paths; do
      [ ! -e "$work/$key_-$path-failed" ] || printf '  %-6s failed: %s\n' "$path" "$(cat "$work/$key_-$path-failed")"
    done
    continue
  fi
  d_s=$(column_median "$key_-daemon" 1) h_s=$(column_median "$key_-http" 1)
  d_m=$(column_median "$key_-daemon" 2) h_m=$(column_median "$key_-http" 2)
  d_c=$(column_median "$key_-daemon" 3) h_c=$(column_median "$key_-http" 3)
  read -r down up <"$work/$key_-daemon-bytes"
  d_b=$((down + up))
  h_body=$(column_median "$key_-http-bytes" 1)
  h_b=$(column_median "$key_-http-bytes" 2)
  h_n=$(column_median "$key_-http-bytes" 3)
  printf '  %-7s %8s %9s %11s %12s %12s %9s\n' path "wall s" "peak MiB" "server CPU" "wire KiB" "served KiB" requests
  printf '  %-7s %8.2f %9.1f %10.2fs %12s %12s %9s\n' daemon "$d_s" "$(echo "$d_m / 1024" | bc -l)" "$d_c" \
    "$(kib $d_b)" - -
  printf '  %-7s %8.2f %9.1f %10.2fs %12s %12s %9s\n' http "$h_s" "$(echo "$h_m / 1024" | bc -l)" "$h_c" \
    "$(kib "$h_b")" "$(kib "$h_body")" "$h_n"
  printf '  %-7s %8s %9s %11s %12s\n' x "$(ratio "$h_s" "$d_s")" "$(ratio "$h_m" "$d_m")" "$(ratio "$h_c" "$d_c")" \
    "$(ratio "$h_b" "$d_b")"
  goals+=("$(awk -v c="${case#*:}" -v s="$(ratio "$h_s" "$d_s")" -v cpu="$(ratio "$h_c" "$d_c")" \
    -v b="$(ratio "$h_b" "$d_b")" -v delta="$([ "$key_" = large-delta ] && echo 1 || echo 0)" '
    function verdict(v, goal, strict) {
      return v == "-" ? "-" : ((strict ? v + 0 < goal : v + 0 <= goal) ? "met" : "MISSED")
    }
    BEGIN {
      printf "  %-40s wall %5s (%s)  nginx CPU %5s (%s)", c, s, verdict(s, 1.2, 0), cpu, verdict(cpu, 0.1, 1)
      if (delta) printf "  bytes %5s (%s)", b, verdict(b, 1.5, 0)
      printf "\n"
    }')")
done
echo
echo "Goals: wall time within 1.2x of the daemon's, nginx CPU under 0.1x of the daemon's, the delta's"
echo "bytes on the wire within 1.5x of the daemon's."
printf '%s\n' "${goals[@]}"
echo
echo "Bytes an origin behind a cache serves per release (what the export added: new files/ and"
echo "blocks/, and the four signed files at the top):"
while read -r line; do
  printf '  %-45s %12s KiB\n' "${line% *}" "$(kib "${line##* }")"
done <"$work/origin-bytes"
