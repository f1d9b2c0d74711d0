#!/usr/bin/env bash
# Power cuts on a real kernel and file system: a virtual machine rewrites a file on ext4 and is
# killed at moments keyed to what it prints; afterwards the file must be whole, old or new
# (tests/powercut/ci-step.sh says what it runs, and tests/powercut/run.sh how).
set -euo pipefail
exec bash tests/powercut/ci-step.sh
