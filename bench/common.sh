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
