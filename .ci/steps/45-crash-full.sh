#!/usr/bin/env bash
# The full crash runs, on the build of the README's test command: the crash-state check over
# every cut and every lost write of the large file, with more of the recoveries cut in their
# turn, and 300 stops (SIGKILL, SIGINT, SIGTERM) of rewrites of a 24 MB file.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/default
start=$SECONDS
ZORV_CRASH_FULL=1 "$build/tests/crash/crash_tests" --gtest_brief=1 | grep -E '^(small|large)_|PASSED|FAILED'
crash_seconds=$((SECONDS - start))
start=$SECONDS
ZORV_KILL_RUNS=300 "$build/tests/faults/fault_tests" --gtest_brief=1 \
  --gtest_filter='Files/CrashKill.StopsOfARewriteLeaveAWholeFileForTheNextProgram/TensOfMegabytes' | grep -E 'stops of|PASSED|FAILED'
echo "45-crash-full: crash states in ${crash_seconds} s, stops in $((SECONDS - start)) s"
