#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60), two at a time: first its regression inputs and checked-in
# seeds, then new inputs. A finding (crash, sanitizer report, leak, hang,
# broken check) fails the run; the input that caused it is kept in
# build-fuzz/findings/.
#   scripts/fuzz.sh [seconds] [harness...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
[ "${#harnesses[@]}" -gt 0 ] || harnesses=(session_fuzzer file_list_fuzzer file_receiver_fuzzer download_fuzzer signed_download_fuzzer
                                                  token_reader_fuzzer http_tunnel_fuzzer web_content_fuzzer)
build=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_FUZZ=ON >/dev/null
# The seed writer too, so that it keeps building as the library moves.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${harnesses[@]}" make_fuzz_seeds

mkdir -p "$build/findings"
# fuzz_one HARNESS: its run, its log in $build/HARNESS.log.
fuzz_one() {
  local harness=$1 corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  local inputs=("tests/fuzz/${harness}_seeds")
  [ -d "tests/fuzz/${harness}_regressions" ] && inputs+=("tests/fuzz/${harness}_regressions")
  # The first folder collects what the run finds new; the checked-in ones
  # are only read.
  local status=0
  "$build/tests/fuzz/$harness" "$corpus" "${inputs[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/findings/$harness-" >"$build/$harness.log" 2>&1 ||
    status=$?
  echo "$status" >"$build/$harness.status"
}
# Two at a time (FUZZ_PARALLEL), each for its full time: a fuzzer keeps one
# core busy, and CI machines have two.
parallel=${FUZZ_PARALLEL:-2}
for harness in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "== $harness: ${seconds}s"
  rm -f "$build/$harness.status"
  fuzz_one "$harness" &
done
wait
failed=()
for harness in "${harnesses[@]}"; do
  log="$build/$harness.log"
  if [ "$(cat "$build/$harness.status" 2>/dev/null)" = 0 ]; then
    echo "== $harness"
    { grep -aE '^#[0-9]+[[:space:]]+DONE' "$log" || true; } | tail -n 1
    { grep -aE 'stat::(average_exec_per_sec|peak_rss_mb)' "$log" || true; } | tr -s ' \n' ' '
    echo "corpus: $(find "$build/corpus/$harness" -type f | wc -l) inputs"
  else
    echo "== $harness: FAILED"
    tail -n 60 "$log"
    failed+=("$harness")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/findings/, logs in $build/*.log)"
  exit 1
fi
echo "Fuzzing found nothing."
