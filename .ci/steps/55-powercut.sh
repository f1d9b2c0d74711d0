#!/usr/bin/env bash
# Power cuts on a real kernel and file system: a virtual machine rewrites a file on ext4 and is
# killed at moments keyed to what it prints; then it boots again on the same disk, and there,
# after the journal's replay and the library's own recovery, the file must be whole, old or new
# (tests/powercut/ci-step.sh says what it runs, and tests/powercut/run.sh how).
set -euo pipefail
exec bash tests/powercut/ci-step.sh
