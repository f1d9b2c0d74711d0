#!/usr/bin/env bash
# Benchmarks in their quick mode: builds bench/ (Release) and compares the line-file operations
# with wc -l, cp and sed -i on small cached files. A missed ratio is only reported; a crash or a
# wrong result fails the step.
set -euo pipefail
bench/compare.sh --quick --build-dir build-bench
