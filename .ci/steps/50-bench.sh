#!/usr/bin/env bash
# Benchmarks in their quick mode: builds bench/ (Release) and compares the line-file operations
# with wc -l, cp, sed -i and Python's linecache on small cached files, and `zorv set` with
# `sed -i` on 1.1 MB. A missed ratio is only reported; a crash or a wrong result fails the step.
set -euo pipefail
if ! command -v python3 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q python3
fi
bench/compare.sh --quick --build-dir build-bench
bench/zorv-sed.sh --quick --build-dir build-bench
