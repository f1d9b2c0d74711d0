# Sourced by .ci/run and the steps: the number of parallel jobs and a workflow run that uses it.
#
# The presets name a fixed number of jobs for a developer's machine; CI takes as many as it has
# cores to use instead (nproc counts the cores that taskset allows), or ZORV_JOBS.
jobs=${ZORV_JOBS:-$(nproc)}

# run_workflow PRESET: what `cmake --workflow --preset PRESET` does for the configure, build
# and test workflows, with $jobs jobs for the build and the tests.
run_workflow() {
  cmake --preset "$1"
  cmake --build --preset "$1" --parallel "$jobs"
  ctest --preset "$1" --parallel "$jobs"
}
