# Sourced by .ci/run and the steps: the number of parallel jobs and a workflow run that uses it.
#
# The presets name a fixed number of jobs for a developer's machine; CI takes as many as it has
# cores to use instead (nproc counts the cores that taskset allows), or ZORV_JOBS.
jobs=${ZORV_JOBS:-$(nproc)}
workflow_script=$(realpath "${BASH_SOURCE[0]}")

# run_workflow PRESET [SETTING...]: what `cmake --workflow --preset PRESET` does for the
# configure, build and test workflows, with $jobs jobs for the build and the tests; each
# SETTING (-DNAME=VALUE) goes to the configure.
run_workflow() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" && cmake --build --preset "$preset" --parallel "$jobs" &&
    ctest --preset "$preset" --parallel "$jobs"
}

# default_is_gcc_build: true when build/default is what the gcc preset would build, the same
# g++ with the same flags and warnings as errors, so that it stands for that build.
default_is_gcc_build() {
  local cache=build/default/CMakeCache.txt compiler
  [[ -f $cache ]] || return 1
  value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  compiler=$(value CMAKE_CXX_COMPILER)
  [[ -n $compiler && $(realpath "$compiler") == "$(realpath "$(command -v g++)")" ]] &&
    [[ $(value ZORV_WARNINGS_AS_ERRORS) == ON && $(value CMAKE_BUILD_TYPE) == Release ]] &&
    [[ -z $(value CMAKE_CXX_FLAGS) ]]
}

# build_workflow PRESET: the configure and build workflows of PRESET, with $jobs jobs.
build_workflow() {
  cmake --preset "$1" && cmake --build --preset "$1" --parallel "$jobs"
}

# build_behind LOGS PRESET...: configures and builds each PRESET in turn, in the background and
# at the lowest priority (nice 19), its output in LOGS/PRESET.build and its status, when it has
# ended, in LOGS/PRESET.built; sets $behind to the background job. A build behind takes only
# the time that the running step leaves idle on the cores (its configure, a build linking
# alone, tests waiting on a child or a clock), so that step's suites and their time bounds
# keep the cores as before; wait_behind then finds the build done or nearly so.
build_behind() {
  local logs=$1
  shift
  (
    for preset in "$@"; do
      status=0
      nice -n 19 bash -c 'source "$1" && build_workflow "$2"' _ "$workflow_script" "$preset" \
        >"$logs/$preset.build" 2>&1 || status=$?
      echo "$status" >"$logs/$preset.built"
    done
  ) &
  behind=$!
}

# wait_behind LOGS PRESET: waits until build_behind has built PRESET; on a failure shows the
# end of its output and fails.
wait_behind() {
  until [[ -f $1/$2.built ]]; do sleep 1; done
  if [[ $(cat "$1/$2.built") != 0 ]]; then
    tail -80 "$1/$2.build" >&2
    echo "the build of preset $2 failed" >&2
    return 1
  fi
}

# stop_behind: ends the build_behind job, if it still runs, with every program it started.
stop_behind() {
  [[ -n ${behind:-} ]] || return 0
  stop_tree() {
    local child
    for child in $(pgrep -P "$1"); do stop_tree "$child"; done
    kill "$1" 2>/dev/null || true
  }
  stop_tree "$behind"
}
