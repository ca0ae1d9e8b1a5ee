# Sourced by scripts/test.sh: each stage's time, and the slowest tests.
#   stage NAME COMMAND...   runs COMMAND as stage NAME and notes its time
#   stage_ctest NAME DIR ARGS...  runs ctest ARGS in DIR, keeping its log
#                           for the slowest tests
#   stage_report            prints the table, the total and the 20
#                           slowest tests (scripts/test.sh calls it on exit)
# A script that another's stages run (scripts/test_win32.sh from
# scripts/test.sh) adds its own to the same table.
if [ -z "${CI_TIMES_DIR:-}" ]; then
  CI_TIMES_DIR=$(mktemp -d /tmp/launcher-ci-times-XXXXXX)
  CI_TIMES_OWNER=$CI_TIMES_DIR
  export CI_TIMES_DIR
  : >"$CI_TIMES_DIR/stages.txt"
fi
ci_times_dir=$CI_TIMES_DIR
ci_start=$(date +%s)

stage() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  echo "==== $name"
  "$@" || status=$?
  printf '%s\t%d\t%s\n' "$name" $(($(date +%s) - start)) "$([ "$status" = 0 ] && echo ok || echo "failed ($status)")" \
    >>"$ci_times_dir/stages.txt"
  return "$status"
}

# ctest ARGS in DIR, its lines also into LOG (pipefail keeps its status).
ctest_logged() {
  local dir=$1 log=$2
  shift 2
  (cd "$dir" && ctest "$@") | tee "$log"
}

stage_ctest() {
  local name=$1 dir=$2
  shift 2
  stage "$name" ctest_logged "$dir" "$ci_times_dir/ctest-$(echo "$name" | tr -c 'A-Za-z0-9\n' '-').log" "$@"
}

stage_report() {
  # head ends the sort early: that is no failure of the run's.
  local -
  set +o pipefail
  echo
  echo "Stage times (s):"
  awk -F'\t' '{ printf "  %6d  %-40s %s\n", $2, $1, $3 }' "$ci_times_dir/stages.txt"
  printf '  %6d  total\n' $(($(date +%s) - ci_start))
  if compgen -G "$ci_times_dir/ctest-*.log" >/dev/null; then
    echo "Slowest tests (s):"
    # "  3/250 Test  #12: Suite.Name ....   Passed    1.23 sec"
    for log in "$ci_times_dir"/ctest-*.log; do
      stage=$(basename "$log" .log)
      sed -n "s/^.*Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec\$/\2\t\1\t${stage#ctest-}/p" "$log"
    done | sort -t$'\t' -k1,1 -rn | head -n 20 | awk -F'\t' '{ printf "  %8.2f  %s (%s)\n", $1, $2, $3 }'
  fi
  echo "(stage times and logs in $ci_times_dir)"
}
