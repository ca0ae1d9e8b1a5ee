#!/usr/bin/env bash
# How many players one stock rsync daemon serves: N launcher downloads
# (our engine, bench/fetch) at once against one daemon on loopback, for
# N = 1, 2, 4, ... Two kinds of run: a player whose game is up to date (a
# check of every file of the module) and a player fetching a new release (a
# large file, fresh). For each N: the mean wall time of one run, its ratio to
# N = 1, and the daemon's CPU time per run (its own and its children's, from
# /proc). The clients share the machine's cores with the daemon, so the
# doubling point is a floor; the CPU per run is what carries over to a
# server.
#   bench/players_per_daemon.sh [files, default 2000] [release MiB, default 64] [max N, default 32]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
files=${1:-2000}
release_mib=${2:-64}
max_players=${3:-32}
cmake --build build --target fetch -j2 >/dev/null
fetch=$PWD/build/bench/fetch

start_scratch
mkdir -p "$work/game" "$work/release"
make_small_files "$work/game" "$files"
head -c $((release_mib * 1024 * 1024)) /dev/urandom > "$work/release/release.pak"
serve_module game "$work/game"
game_port=$daemon_port
game_pid=$daemon_pid
serve_module release "$work/release"
release_port=$daemon_port
release_pid=$daemon_pid
export RSYNC_PASSWORD=lamp

# ROUNDS times N runs at once from PORT into the folders to-1 .. to-N
# (PREPARE makes them ready before each round); prints "mean-seconds
# daemon-cpu-per-run".
batch() {
  local n=$1 rounds=$2 port=$3 pid=$4 prepare=$5 i r before after cpu=0
  rm -f "$work"/time-*
  for ((r = 1; r <= rounds; r++)); do
    for ((i = 1; i <= n; i++)); do $prepare "$work/to-$i"; done
    sync
    before=$(daemon_cpu "$pid")
    for ((i = 1; i <= n; i++)); do
      (start=$EPOCHREALTIME
       "$fetch" 127.0.0.1 "$port" rs_kelmo "$work/to-$i" 4 >/dev/null 2>&1
       echo "$start $EPOCHREALTIME" >> "$work/time-$i") &
    done
    wait_clients
    # The daemon counts its children's time once it has reaped them.
    sleep 0.3
    after=$(daemon_cpu "$pid")
    cpu=$(awk -v c="$cpu" -v a="$after" -v b="$before" 'BEGIN { print c + a - b }')
  done
  cat "$work"/time-* | awk -v runs=$((n * rounds)) -v c="$cpu" \
    '{ s += $2 - $1 } END { printf "%.4f %.5f\n", s / runs, c / runs }'
}
wait_clients() {
  local job
  for job in $(jobs -p); do
    case " ${pids[*]} " in *" $job "*) ;; *) wait "$job" ;; esac
  done
}

# Every player starts from an up-to-date copy for the check, and from
# nothing for the release.
"$fetch" 127.0.0.1 "$game_port" rs_kelmo "$work/game-copy" 4 >/dev/null
up_to_date() { [ -d "$1" ] || cp -a "$work/game-copy" "$1"; }
empty() { rm -rf "$1"; }

#   report TITLE PORT PID PREPARE RUNS-PER-LEVEL
report() {
  local title=$1 port=$2 pid=$3 prepare=$4 runs=$5 n base="" mean cpu
  echo "$title"
  printf '  %8s %12s %8s %16s\n' players 'seconds/run' ratio 'daemon CPU/run'
  for ((n = 1; n <= max_players; n *= 2)); do
    read -r mean cpu < <(batch "$n" $(( runs / n > 0 ? runs / n : 1 )) "$port" "$pid" "$prepare")
    base=${base:-$mean}
    awk -v n="$n" -v m="$mean" -v b="$base" -v c="$cpu" \
      'BEGIN { printf "  %8d %12.3f %8.2f %14.1f ms\n", n, m, m / b, c * 1000 }'
  done
}
report "Up to date: a check of $files files" "$game_port" "$game_pid" up_to_date 64
for ((i = 1; i <= max_players; i++)); do rm -rf "$work/to-$i"; done
report "New release: $release_mib MiB fresh" "$release_port" "$release_pid" empty 16
