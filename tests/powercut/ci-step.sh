#!/usr/bin/env bash
# Power cuts on a real kernel and file system (tests/powercut/run.sh), about 1.5 minutes:
# 8 cuts of library rewrites, 4 with ext4's default options and 4 with noauto_da_alloc, none
# of which may lose the file or a write that had returned; 2 cuts of rewrites by renaming,
# which must pass the same test, so that a harness that sees losses where there are none
# fails; and 2 cuts of the control, rewrites in place without a sync, which must lose the
# file, so that a harness that cannot see a loss fails too. POWERCUT_SEED changes the cuts'
# moments and the files (1 by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
seed=${POWERCUT_SEED:-1}
status=0
tests/powercut/run.sh --cuts 8 --seed "$seed" --mode library --options both || status=$?
tests/powercut/run.sh --cuts 2 --seed "$seed" --mode renaming --options both || status=$?
# The control cuts after the first journal commits, when what it wrote can have been lost.
tests/powercut/run.sh --cuts 2 --seed "$seed" --mode control --options both --from 15 || status=$?
exit "$status"
