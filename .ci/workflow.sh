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

# build_workflow PRESET: the configure and build workflows of PRESET, with $jobs jobs, for a
# build behind. The test programs list their tests when ctest first runs them (PRE_TEST) and
# not right after their link: at the lowest priority on busy cores, a listing (under wine or
# qemu-user) could outlast its time limit.
build_workflow() {
  cmake --preset "$1" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST &&
    cmake --build --preset "$1" --parallel "$jobs"
}

# build_behind LOGS PRESET...: configures and builds each PRESET in turn, in the background and
# at the lowest priority (nice 19), its output in LOGS/PRESET.build (there from the start) and
# its status, when it has ended, in LOGS/PRESET.built; sets $behind to the background job (also
# in LOGS/pid). A build behind takes only the time that the running step leaves idle on the
# cores (its configure, a build linking alone, tests waiting on a child or a clock), so that
# the step's suites and their time bounds keep the cores as before; wait_behind then finds the
# build done or nearly so.
build_behind() {
  local logs=$1 preset
  shift
  for preset in "$@"; do : >"$logs/$preset.build"; done
  (
    for preset in "$@"; do
      status=0
      nice -n 19 bash -c 'source "$1" && build_workflow "$2"' _ "$workflow_script" "$preset" \
        >"$logs/$preset.build" 2>&1 || status=$?
      echo "$status" >"$logs/$preset.built"
    done
  ) &
  behind=$!
  echo "$behind" >"$logs/pid"
}

# wait_behind LOGS PRESET: waits until build_behind has built PRESET; on a failure shows the
# end of its output and fails.
wait_behind() {
  until [[ -f $1/$2.built ]]; do
    kill -0 "$(cat "$1/pid")" 2>/dev/null || [[ -f $1/$2.built ]] ||
      { echo "the build of preset $2 behind the steps ended unfinished" >&2; return 1; }
    sleep 1
  done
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
    kill -CONT "$1" 2>/dev/null || true  # one held by hold_behind gets the signal
  }
  stop_tree "$behind"
}

# hold_behind STOP|CONT: holds the build_behind job, with every program it started, or lets it
# go on (around a step that measures speed).
hold_behind() {
  [[ -n ${behind:-} ]] || return 0
  signal_tree() {
    local child
    kill "-$1" "$2" 2>/dev/null || true
    for child in $(pgrep -P "$2"); do signal_tree "$1" "$child"; done
  }
  signal_tree "$1" "$behind"
}

# test_workflow PRESET: run_workflow PRESET; or, where .ci/run builds PRESET behind the steps
# (ZORV_CI_BUILT_BEHIND), the wait for that build, the build step (which then only checks it)
# and the tests.
test_workflow() {
  local preset=$1 start=$SECONDS
  if [[ -z ${ZORV_CI_BUILT_BEHIND:-} || ! -e $ZORV_CI_BUILT_BEHIND/$preset.build ]]; then
    run_workflow "$preset"
    return
  fi
  wait_behind "$ZORV_CI_BUILT_BEHIND" "$preset" || return 1
  echo "$preset: built behind the earlier steps, $((SECONDS - start)) s waited for the build"
  # A wine server that the build started (for the tests' discovery) runs at the lowest
  # priority: it ends first, and the suite starts its own.
  if [[ -d build/$preset/wine-prefix ]]; then
    WINEPREFIX=$(pwd)/build/$preset/wine-prefix wineserver -w || true
  fi
  cmake --build --preset "$preset" --parallel "$jobs" && ctest --preset "$preset" --parallel "$jobs"
}
