#!/usr/bin/env bash
# Sets up and runs the launcher against a local demo server: installs what a
# fresh Debian 12 needs, builds, starts an rsync daemon on 127.0.0.1:12001
# with a generated module "rs_kelmo", and runs a copy of the launcher placed
# in demo/game (in a window when a display is available, in the console
# otherwise). Run it again to see an update with nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target Launcher

demo="$root/demo"
module="$demo/module"
if [ ! -f "$module/data.qar" ]; then
  mkdir -p "$module/maps/forest" "$module/sounds" "$module/docs"
  head -c $((8 * 1024 * 1024)) /dev/urandom > "$module/data.qar"
  for name in forest/trees forest/river castle; do
    head -c 200000 /dev/urandom > "$module/maps/$name.map"
  done
  head -c 50000 /dev/urandom > "$module/sounds/theme.ogg"
  printf 'Bem-vindo ao jogo de demonstração.\n' > "$module/docs/LEIA-ME.txt"
  printf 'versão 1.0\n' > "$module/versão.txt"
  cat > "$module/Jogo.exe" <<'GAME'
#!/bin/sh
# The demo game: says that it started.
echo "Jogo iniciado em $(date '+%H:%M:%S')" > jogo-iniciado.txt
if [ -n "${DISPLAY:-}" ] && command -v xmessage >/dev/null 2>&1; then
  xmessage -center "O jogo foi iniciado." &
fi
echo "O jogo foi iniciado."
GAME
  chmod 755 "$module/Jogo.exe"
fi

. "$root/scripts/daemon_config.sh"
write_daemon_config "$demo" "$module" 12001

rm -f "$demo/rsyncd.pid"
rsync --daemon --no-detach --config="$demo/rsyncd.conf" &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/12001) 2>/dev/null && break
  sleep 0.1
done

# The launcher works on the folder it sits in, as a player's copy does.
mkdir -p "$demo/game"
cp "$root/build/Launcher" "$demo/game/Launcher"
cd "$demo/game"
echo "== Launcher na pasta $demo/game =="
./Launcher
sleep 0.5
[ -f jogo-iniciado.txt ] && cat jogo-iniciado.txt
