#!/usr/bin/env bash
# fetch.exe under Wine makes a folder a copy of a real module in both
# protocols (accents, spaces, nested folders, a read-only file, a 50 MB file),
# then brings a changed 50 MB file over as a delta, and a run with nothing
# changed fetches nothing. Usage: fetch_win32_check.sh FETCH.EXE
# (Wine set up by the caller: WINEPREFIX and a running wine server).
set -euo pipefail
fetch=$1
. "$(dirname "$0")/../../scripts/daemon_config.sh"
scratch=$(mktemp -d /tmp/launcher-fetch-XXXXXX)
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

module="$scratch/module"
mkdir -p "$module/pasta com espaço/níveis/fundo" "$module/vazia"
printf 'olá\n' > "$module/ação ü.txt"
head -c 123457 /dev/urandom > "$module/pasta com espaço/níveis/fundo/mapa ç.bin"
printf 'não mude\n' > "$module/somente leitura.txt"
chmod 0444 "$module/somente leitura.txt"
head -c 50000000 /dev/urandom > "$module/data.qar"
touch -d '2020-02-02 12:00:00' "$module/data.qar"

stop_daemon() {
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
}

# Runs fetch.exe into folder; its summary line on stdout.
fetch_into() {
  wine "$fetch" 127.0.0.1 "$port" rs_kelmo "Z:$1" 2>&1 >"$scratch/fetch.log" | tr -d '\r' | grep '^rebuilt' ||
    { cat "$scratch/fetch.log"; fail "fetch.exe failed"; }
}

# Names, sizes and times of files, and which are read-only: equal on both sides.
describe() {
  (cd "$1" && find . -path ./.morvenly -prune -o -type f -printf '%P %s %T@\n' | sed 's/\.[0-9]*$//' | sort && find . -path ./.morvenly -prune -o -type f ! -perm -u+w -printf 'ro %P\n' | sort)
}

same_as_module() {
  diff -r -x .morvenly "$module" "$1" || fail "$1 differs from the module"
  diff <(describe "$module") <(describe "$1") || fail "$1: times, sizes or read-only differ"
}

for protocol in 30 29; do
  chmod u+w "$module/data.qar"
  head -c 50000000 /dev/urandom > "$module/data.qar"
  touch -d '2020-02-02 12:00:00' "$module/data.qar"
  start_daemon "$scratch" "$module" --protocol="$protocol" || fail "the daemon did not start"
  port=$daemon_port
  local_folder="$scratch/local$protocol"
  summary=$(fetch_into "$local_folder")
  echo "protocol $protocol, fresh: $summary"
  same_as_module "$local_folder"

  # 50 scattered 4 KiB changes in the big file: a delta, far less than 50 MB.
  for i in $(seq 0 49); do
    head -c 4096 /dev/urandom | dd of="$module/data.qar" bs=4096 seek=$((i * 240)) conv=notrunc status=none
  done
  touch -d '2021-03-03 12:00:00' "$module/data.qar"
  summary=$(fetch_into "$local_folder")
  echo "protocol $protocol, delta: $summary"
  same_as_module "$local_folder"
  wire=$(sed -n "s/.*wire \([0-9]*\).*/\1/p" <<<"$summary")
  [[ "$summary" == "rebuilt 1,"* ]] || fail "the delta rebuilt other than one file: $summary"
  [ "$wire" -lt 5000000 ] || fail "the delta took $wire bytes on the wire"

  summary=$(fetch_into "$local_folder")
  echo "protocol $protocol, again: $summary"
  [[ "$summary" == "rebuilt 0, wire 0 "* ]] || fail "a second run transferred something: $summary"
  stop_daemon
done
echo "fetch.exe check passed."
