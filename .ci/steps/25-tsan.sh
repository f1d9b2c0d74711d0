#!/usr/bin/env bash
# ThreadSanitizer over the line-file handle's tests: threads on distinct files and on one file.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
run_workflow tsan
