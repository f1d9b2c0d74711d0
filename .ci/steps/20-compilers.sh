#!/usr/bin/env bash
# Both compilers, warnings as errors, and the sanitizer build, each running the whole suite.
#
# The g++ build: when .ci/run's first step built the default preset with warnings as errors
# and g++ is the compiler it used (default_is_gcc_build), that build is the gcc preset's, and
# its suite has passed; the step then only checks it is up to date. Run alone, or where c++ is
# another compiler, the step builds and runs the gcc preset.
#
# The sanitizer build runs behind the others at the lowest priority (build_behind in
# .ci/workflow.sh), and its suite when they are done.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
logs=$(mktemp -d /tmp/zorv-compilers.XXXXXX)
trap 'stop_behind; rm -rf "$logs"' EXIT
build_behind "$logs" asan
if [[ ${ZORV_CI_DEFAULT_PASSED:-} == 1 ]] && default_is_gcc_build; then
  echo "gcc: build/default is the g++ build with warnings as errors, its suite passed in .ci/run"
  cmake --build build/default --parallel "$jobs"
else
  run_workflow gcc
fi
run_workflow clang
start=$(date +%s)
wait_behind "$logs" asan
echo "asan: built behind ($(($(date +%s) - start)) s waited for the build)"
cmake --build --preset asan --parallel "$jobs"
ctest --preset asan --parallel "$jobs"
