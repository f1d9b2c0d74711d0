#!/usr/bin/env bash
# ThreadSanitizer over the line-file handle's tests: threads on distinct files and on one file.
# The exit test (LineFileExit) is left to the other builds, which run it: it times a whole
# program's end, and built with ThreadSanitizer that program twice did not end (about one run in
# ten thousand, with no report from the sanitizer), which no other build has shown.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
run_workflow tsan
