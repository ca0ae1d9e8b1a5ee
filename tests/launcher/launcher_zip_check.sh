#!/usr/bin/env bash
# The players' zip: its Launcher.exe and README.txt, in an empty game folder, under
# Wine, updates the folder from a real daemon and starts the game.
# Usage: launcher_zip_check.sh ZIP GAME.EXE (Wine and a display set up by
# the caller; GAME.EXE is a small PE program that writes game-started.txt).
set -euo pipefail
zip=$1
game_program=$2
. "$(dirname "$0")/../../scripts/daemon_config.sh"
scratch=$(mktemp -d /tmp/launcher-zip-XXXXXX)
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

module="$scratch/module"
mkdir -p "$module/mapas/região" "$scratch/game/.morvenly"
head -c 3000000 /dev/urandom > "$module/data.qar"
printf 'olá\n' > "$module/mapas/região/início.txt"
cp "$game_program" "$module/Jogo.exe"

start_daemon "$scratch" "$module" || fail "the daemon did not start"
port=$daemon_port

cd "$scratch/game"
cmake -E tar xf "$zip"
[ "$(ls | tr '\n' ' ')" = "Launcher.exe README.txt " ] || fail "the zip holds other than Launcher.exe and README.txt: $(ls)"
printf 'port = %s\n' "$port" > .morvenly/launcher.conf
timeout 120 wine Launcher.exe || fail "Launcher.exe ended with $?"
for _ in $(seq 200); do [ -f game-started.txt ] && break; sleep 0.05; done
[ -f game-started.txt ] || fail "the game did not start"
diff -r "$module" . -x .morvenly -x Launcher.exe -x README.txt -x game-started.txt || fail "the folder differs from the module"
echo "Launcher.exe from the zip updated the folder and started the game."
