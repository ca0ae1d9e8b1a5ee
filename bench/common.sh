# Sourced by the benchmarks: a scratch folder that goes away with the
# processes started in it, module contents, and medians.

# Sets work to a fresh folder; pids (processes to stop) are stopped and the
# folder removed when the script ends.
start_scratch() {
  work=$(mktemp -d)
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
}

# Serves FOLDER with an rsync daemon (scripts/daemon_config.sh) whose state
# lives in the scratch folder's daemon-NAME; sets daemon_port, and the
# daemon is stopped with the script.
#   serve_module NAME FOLDER
serve_module() {
  mkdir -p "$work/daemon-$1"
  start_daemon "$work/daemon-$1" "$2"
  pids+=("$daemon_pid")
}

# COUNT random files of 4 KiB in FOLDER, a hundred per subfolder.
#   make_small_files FOLDER COUNT
make_small_files() {
  local folder=$1 total=$2 per_folder=100 d count
  for ((d = 0; d * per_folder < total; d++)); do
    count=$(( total - d * per_folder < per_folder ? total - d * per_folder : per_folder ))
    mkdir -p "$folder/d$d"
    head -c $((count * 4096)) /dev/urandom | split -b 4096 -a 3 -d - "$folder/d$d/f"
  done
}

# Median of column 1 (seconds) or 2 (KiB) of a results file in the scratch
# folder.
#   median FILE COLUMN
median() { cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# CPU seconds of a daemon and its children it has reaped so far.
#   daemon_cpu PID
daemon_cpu() {
  awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f\n", ($14 + $15 + $16 + $17) / t }' "/proc/$1/stat"
}

# Waits (at most 5 s) until a daemon has reaped every child, so that
# daemon_cpu counts the sessions that ended.
#   wait_reaped PID
wait_reaped() {
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [ -z "$(cat "/proc/$1/task/$1/children" 2>/dev/null)" ] && return 0
    sleep 0.05
  done
}

# Starts build/bench/wire_proxy in front of PORT at RATE bytes per second
# (0: no limit), appending "down up" bytes per connection to the scratch
# file COUNTS; sets proxy_port, and the proxy is stopped with the script.
#   start_proxy PORT RATE COUNTS
start_proxy() {
  : > "$work/$3"
  "$PWD/build/bench/wire_proxy" "$1" "$2" "$work/$3" > "$work/$3.port" &
  pids+=($!)
  local _
  for _ in $(seq 100); do
    [ -s "$work/$3.port" ] && break
    sleep 0.05
  done
  proxy_port=$(cat "$work/$3.port")
}

# The last "down up" line of a proxy's COUNTS once its connection number N
# has ended (at most 5 s later).
#   proxy_bytes COUNTS N
proxy_bytes() {
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [ "$(wc -l < "$work/$1")" -ge "$2" ] && break
    sleep 0.05
  done
  sed -n "${2}p" "$work/$1"
}

# A game-like module of about MIB MiB in FOLDER: half of it text that
# compresses about 3:1 (scripts, maps, texts of 1 MiB), half random (packs
# of at most 8 MiB).
#   make_compressible_module FOLDER MIB
make_compressible_module() {
  local folder=$1 mib=$2 packs i
  mkdir -p "$folder/scripts" "$folder/maps" "$folder/text" "$folder/data"
  compressible_text $(((mib + 1) / 2 * 1048576)) 1 | split -b 1M -a 3 -d - "$folder/text/part"
  i=0
  for f in "$folder"/text/part*; do
    case $((i++ % 3)) in
      0) mv "$f" "$folder/scripts/s$i.lua" ;;
      1) mv "$f" "$folder/maps/m$i.map" ;;
      2) mv "$f" "$folder/text/t$i.txt" ;;
    esac
  done
  packs=$(((mib / 2 + 7) / 8))
  for ((i = 0; i < packs; i++)); do
    head -c $((mib / 2 * 1048576 / packs)) /dev/urandom > "$folder/data/p$i.pak"
  done
}

# BYTES of lines of words drawn from a small vocabulary, the frequent ones
# far more often: zlib and zstd take it about 3:1.
#   compressible_text BYTES SEED
compressible_text() {
  awk -v bytes="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 0; i < 500; i++) {
      w = ""; n = 3 + int(rand() * 6)
      for (j = 0; j < n; j++) w = w sprintf("%c", 97 + int(rand() * 26))
      v[i] = w
    }
    for (out = 0; out < bytes; out += length(line)) {
      line = ""; k = 4 + int(rand() * 10)
      for (j = 0; j < k; j++) line = line v[int(500 * rand() ^ 3)] " "
      line = line int(rand() * 1000) "\n"
      printf "%s", substr(line, 1, bytes - out)
    }
  }'
}

# Changes FILE in 50 scattered places of 4 KiB and dates it an hour later:
# a release that patches a large file.
#   change_in_50_places FILE
change_in_50_places() {
  local size i offset
  size=$(stat -c %s "$1")
  for i in $(seq 0 49); do
    offset=$(( (size / 50) * i + (i * 7919 % 4096) ))
    head -c 4096 /dev/urandom | dd of="$1" bs=4096 seek="$offset" oflag=seek_bytes conv=notrunc status=none
  done
  touch -d '+1 hour' "$1"
}

# A client that stalls must not hold the benchmark up for good: each run
# gets RUN_LIMIT seconds, by default 300 (the 512 MiB cases take a few).
run_limit=${RUN_LIMIT:-300}

# Why a client failed: the last line it wrote that says something (fetch's
# log and errors, rsync's errors), or the time limit, for the tables.
#   failure_reason STATUS OUTPUT-FILE...
failure_reason() {
  if [ "$1" = 124 ]; then
    echo "no end after $run_limit s"
  else
    shift
    cat "$@" | grep -v '^socket read\|^failed: *$' | grep . | tail -n1 || true
  fi
}

# True when CLIENT failed in some case (a scratch file CASE-CLIENT-failed).
#   ever_failed CLIENT
ever_failed() { compgen -G "$work/*-$1-failed" >/dev/null; }
