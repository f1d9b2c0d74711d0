#!/usr/bin/env bash
# Both compilers, warnings as errors, and the sanitizer build, each running the whole suite.
set -euo pipefail
cmake --workflow --preset gcc
cmake --workflow --preset clang
cmake --workflow --preset asan
