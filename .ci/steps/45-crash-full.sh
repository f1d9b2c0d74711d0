#!/usr/bin/env bash
# The full crash runs, on the build of the README's test command: the crash-state check over
# every cut and every lost write of the large file, with more of the recoveries cut in their
# turn, and 300 stops (SIGKILL, SIGINT, SIGTERM) of rewrites of a 24 MB file.
#
# The crash-state tests run as programs of their own, as many at a time as there are cores to
# use (ZORV_JOBS or nproc), and the power cuts of the large file, which take nearly all the
# time, are shared out among that many programs (ZORV_CRASH_SHARD): every state is checked
# once, by one of them. The stops come after them, alone, since their loop is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/workflow.sh
build=build/default
crash=$build/tests/crash/crash_tests
logs=$(mktemp -d /tmp/zorv-crash-full.XXXXXX)
trap 'rm -rf "$logs"' EXIT

start=$SECONDS
# Each run as TEST SHARD: the large file's power cuts first, in $jobs shards; the rest whole.
mapfile -t tests < <("$crash" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }')
((${#tests[@]})) || { echo "45-crash-full: no crash-state tests listed" >&2; exit 1; }
runs=()
for test in "${tests[@]}"; do
  if [[ $test == *PowerCut*/large_* ]]; then
    for ((shard = 0; shard < jobs; shard++)); do runs+=("$test $shard/$jobs"); done
  fi
done
for test in "${tests[@]}"; do
  [[ $test == *PowerCut*/large_* ]] || runs+=("$test 0/1")
done
export crash logs
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 sh -c '
  log="$logs/$(printf %s "$1-$2" | tr / _).log"
  ZORV_CRASH_FULL=1 ZORV_CRASH_SHARD=$2 "$crash" --gtest_brief=1 --gtest_filter="$1" >"$log" 2>&1 ||
    echo "$1 $2" >>"$logs/failed"' _ || true
for run in "${runs[@]}"; do
  read -r test shard <<<"$run"
  log="$logs/$(printf %s "$test-$shard" | tr / _).log"
  if [[ -f $logs/failed ]] && grep -qxF "$run" "$logs/failed"; then
    cat "$log"
  else
    grep -E '^(small|large)_' "$log" || true
  fi
done
if [[ -f $logs/failed ]]; then
  echo "45-crash-full: crash-state runs failed: $(tr '\n' ',' <"$logs/failed")" >&2
  exit 1
fi
echo "[  PASSED  ] ${#tests[@]} crash-state tests in ${#runs[@]} runs"
crash_seconds=$((SECONDS - start))
start=$SECONDS
ZORV_KILL_RUNS=300 "$build/tests/faults/fault_tests" --gtest_brief=1 \
  --gtest_filter='Files/CrashKill.StopsOfARewriteLeaveAWholeFileForTheNextProgram/TensOfMegabytes' | grep -E 'stops of|PASSED|FAILED'
echo "45-crash-full: crash states in ${crash_seconds} s ($jobs at a time), stops in $((SECONDS - start)) s"
