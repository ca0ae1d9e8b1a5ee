#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60): first its regression inputs and checked-in seeds, then new
# inputs. A finding (crash, sanitizer report, leak, hang, broken check) fails
# the run; the input that caused it is kept in build-fuzz/findings/.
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
failed=()
for harness in "${harnesses[@]}"; do
  corpus="$build/corpus/$harness"
  mkdir -p "$corpus"
  inputs=("tests/fuzz/${harness}_seeds")
  [ -d "tests/fuzz/${harness}_regressions" ] && inputs+=("tests/fuzz/${harness}_regressions")
  log="$build/$harness.log"
  echo "== $harness: ${seconds}s"
  # The first folder collects what the run finds new; the checked-in ones
  # are only read.
  if "$build/tests/fuzz/$harness" "$corpus" "${inputs[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/findings/$harness-" >"$log" 2>&1; then
    { grep -aE '^#[0-9]+[[:space:]]+DONE' "$log" || true; } | tail -n 1
    { grep -aE 'stat::(average_exec_per_sec|peak_rss_mb)' "$log" || true; } | tr -s ' \n' ' '
    echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  else
    tail -n 60 "$log"
    failed+=("$harness")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/findings/, logs in $build/*.log)"
  exit 1
fi
echo "Fuzzing found nothing."
