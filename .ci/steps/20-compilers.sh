#!/usr/bin/env bash
# Both compilers, warnings as errors, and the sanitizer build, each running the whole suite.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
run_workflow gcc
run_workflow clang
run_workflow asan
