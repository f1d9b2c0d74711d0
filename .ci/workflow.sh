# Sourced by .ci/run and the steps: the number of parallel jobs and a workflow run that uses it.
#
# The presets name a fixed number of jobs for a developer's machine; CI takes as many as it has
# cores to use instead (nproc counts the cores that taskset allows), or ZORV_JOBS.
jobs=${ZORV_JOBS:-$(nproc)}

# run_workflow PRESET [SETTING...]: what `cmake --workflow --preset PRESET` does for the
# configure, build and test workflows, with $jobs jobs for the build and the tests; each
# SETTING (-DNAME=VALUE) goes to the configure.
run_workflow() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@"
  cmake --build --preset "$preset" --parallel "$jobs"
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
