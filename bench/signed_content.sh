#!/usr/bin/env bash
# What verifying signed content costs: the launcher's update (bench/update)
# with the publisher's key beside the same update without it, against the
# same daemon and the same signed module, in one run. Two scenarios: a
# module of many small files with nothing to do, and one large file
# fresh. Prints medians of RUNS runs and the ratio key / no key.
#   bench/signed_content.sh [small files, default 10000] [large file MiB, default 512] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/daemon_config.sh
. bench/common.sh
small_files=${1:-10000}
big_mib=${2:-512}
runs=${3:-5}
cmake --build build --target update launcher-publish -j2 >/dev/null
update=$PWD/build/bench/update
publish=$PWD/build/launcher-publish

start_scratch
mkdir -p "$work/small" "$work/large"
make_small_files "$work/small" "$small_files"
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/large/big.bin"
"$publish" keygen "$work/key.pem" "$work/key.pub" >/dev/null
key=$(cat "$work/key.pub")
for module in small large; do "$publish" sign "$work/$module" "$work/key.pem" --release 1 >/dev/null; done
serve_module small "$work/small"
small_port=$daemon_port
serve_module large "$work/large"
large_port=$daemon_port

# One update into FOLDER from PORT, with the key or without; appends its
# seconds to the file named after the case.
measure() {
  local result=$1 port=$2 folder=$3 with=$4 start
  start=$EPOCHREALTIME
  if [ "$with" = key ]; then
    "$update" 127.0.0.1 "$port" "$folder" "$key"
  else
    "$update" 127.0.0.1 "$port" "$folder"
  fi
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", e - s }' >> "$work/$result"
}

# Both start from an up-to-date copy for the check (the key's record of
# verified files made by one run before).
for with in key none; do
  measure warm-$with "$small_port" "$work/small-$with" $with
done
for ((r = 1; r <= runs; r++)); do
  for with in key none; do
    measure "noop-$with" "$small_port" "$work/small-$with" $with
    rm -rf "$work/large-$with"; sync
    measure "fresh-$with" "$large_port" "$work/large-$with" $with
  done
done
cmp "$work/large/big.bin" "$work/large-key/big.bin"

printf '%-40s %10s %10s %7s\n' scenario 'key (s)' 'none (s)' ratio
for case in noop fresh; do
  k=$(median "$case-key" 1)
  n=$(median "$case-none" 1)
  case $case in
    noop) title="$small_files files of 4 KiB, nothing to do" ;;
    fresh) title="one $big_mib MiB file, fresh" ;;
  esac
  awk -v t="$title" -v k="$k" -v n="$n" 'BEGIN { printf "%-40s %10.3f %10.3f %7.2f\n", t, k, n, k / n }'
done
