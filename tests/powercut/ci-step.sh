#!/usr/bin/env bash
# Power cuts on a real kernel and file system (tests/powercut/run.sh), each checked by the
# library's own recovery in the machine booted again after the cut: 8 cuts of library
# rewrites, 4 with ext4's default options and 4 with noauto_da_alloc, none of which may lose
# the file or a write that had returned; 2 cuts of a handle's writes, which journal only what
# they overwrite, held to the same, and 2 of a handle's writes of lines as long as those they
# replace, which make no copy; 2 cuts of rewrites by renaming, which must pass the
# same test, so that a harness that sees losses where there are none fails; and 2 cuts of the
# control, rewrites in place without a sync, which must lose the file, so that a harness that
# cannot see a loss fails too. POWERCUT_SEED changes the cuts' moments and the files (1 by
# default).
#
# Each machine has one emulated CPU, so the runs share out the cores (ZORV_JOBS or nproc, up
# to 4 at a time); the cuts are the same whatever the number of cores: the library's 8 are
# one seeded sequence, run as two halves. About 20 s a cut: 5.5 minutes on one core, 3 on
# two.
set -euo pipefail
cd "$(dirname "$0")/../.."
seed=${POWERCUT_SEED:-1}
jobs=${ZORV_JOBS:-$(nproc)}
runs=(
  "--mode library --options both --first 1 --cuts 4"
  "--mode library --options both --first 5 --cuts 4"
  "--mode handle --options both --cuts 2"
  "--mode inplace --options both --cuts 2"
  "--mode renaming --options both --cuts 2"
  # The control cuts after the first journal commits, when what it wrote can have been lost.
  "--mode control --options both --cuts 2 --from 15"
)
slots=$((jobs < 1 ? 1 : jobs > ${#runs[@]} ? ${#runs[@]} : jobs))
logs=$(mktemp -d /tmp/zorv-powercut-step.XXXXXX)
trap 'rm -rf "$logs"' EXIT

# Slot s takes runs s, s + slots, ...; its exit status is the highest of its runs'.
slot() {
  local s=$1 status=0 i code
  for ((i = s; i < ${#runs[@]}; i += slots)); do
    code=0
    # shellcheck disable=SC2086
    tests/powercut/run.sh ${runs[i]} --seed "$seed" || code=$?
    ((code > status)) && status=$code
  done
  return "$status"
}
pids=()
for ((s = 0; s < slots; s++)); do
  slot "$s" >"$logs/slot-$s" 2>&1 &
  pids+=($!)
done
status=0
for ((s = 0; s < slots; s++)); do
  code=0
  wait "${pids[s]}" || code=$?
  ((code > status)) && status=$code
  cat "$logs/slot-$s"
done
exit "$status"
