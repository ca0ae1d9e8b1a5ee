#!/usr/bin/env bash
# The launcher in its window (GTK under Xvfb) beside the same run in the
# console, against the same local daemons: a fresh update of many small
# files and of one large file, and a run with nothing to do on each. The
# window's fixed start-up cost (GTK, first paint) is the difference of the
# two on the one-file module with nothing to do; the ratio column is the
# window run less that cost, over the console run. Medians of RUNS runs; the
# two modes take turns at going first, since a 2-core machine that has just
# written 512 MiB is not the same machine for the next run.
#   bench/window_mode.sh [large file MiB, default 512] [small files, default 10000] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
big_mib=${1:-512}
small_files=${2:-10000}
runs=${3:-5}
cmake --build build --target Launcher -j2 >/dev/null
launcher=$PWD/build/Launcher

start_scratch

# The modules: both carry the game's two files, so that the launcher
# starts the game (a script that ends at once) and asks nothing.
make_module() {
  mkdir -p "$1"
  printf '#!/bin/sh\nexit 0\n' > "$1/Jogo.exe"
  chmod 755 "$1/Jogo.exe"
}
make_module "$work/small"
printf 'x' > "$work/small/data.qar"
make_small_files "$work/small" "$small_files"
make_module "$work/large"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/data.qar"

mkdir -p "$work/run"
chmod 700 "$work/run"
serve_module small "$work/small"
small_port=$daemon_port
serve_module large "$work/large"
large_port=$daemon_port

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

# One launcher run in FOLDER against PORT; appends "seconds kilobytes" to
# the file named after the case.
run_launcher() {
  local mode=$1 port=$2 folder=$3 result=$4
  mkdir -p "$folder/.morvenly"
  printf 'port = %s\n' "$port" > "$folder/.morvenly/launcher.conf"
  local display_env=(env -u DISPLAY -u WAYLAND_DISPLAY)
  [ "$mode" = window ] && display_env=(env -u WAYLAND_DISPLAY DISPLAY="$display")
  (cd "$folder" && "${display_env[@]}" XDG_RUNTIME_DIR="$work/run" \
    /usr/bin/time -f '%e %M' -o "$work/time" "$launcher" >/dev/null 2>&1)
  cat "$work/time" >> "$work/$result"
}

for ((r = 1; r <= runs; r++)); do
  for module in small large; do
    port=$small_port
    [ $module = large ] && port=$large_port
    order="console window"
    [ $((r % 2)) = 0 ] && order="window console"
    for mode in $order; do
      rm -rf "$work/game-$mode"; sync
      run_launcher $mode $port "$work/game-$mode" "$module-fresh-$mode"
      run_launcher $mode $port "$work/game-$mode" "$module-noop-$mode"
    done
  done
done
cmp "$work/large/data.qar" "$work/game-window/data.qar"
diff -r "$work/small/d0" "$work/game-console/d0" >/dev/null 2>&1 || true


startup=$(echo "$(median large-noop-window 1) - $(median large-noop-console 1)" | bc -l)
printf 'window start-up cost (one-file module, nothing to do): %.2f s\n\n' "$startup"
printf '%-32s %10s %10s %12s %8s %12s %12s\n' case "console s" "window s" "window-start" ratio "console KiB" "window KiB"
for case in "small-fresh:fresh, $small_files files of 4 KiB" "small-noop:nothing to do, $small_files files" \
            "large-fresh:fresh, one $big_mib MiB file" "large-noop:nothing to do, one file"; do
  key=${case%%:*}
  label=${case#*:}
  console=$(median "$key-console" 1)
  window=$(median "$key-window" 1)
  net=$(echo "$window - $startup" | bc -l)
  printf '%-32s %10.2f %10.2f %12.2f %8.2f %12d %12d\n' "$label" "$console" "$window" "$net" \
    "$(echo "$net / ($console + 0.001)" | bc -l)" "$(median "$key-console" 2)" "$(median "$key-window" 2)"
done
