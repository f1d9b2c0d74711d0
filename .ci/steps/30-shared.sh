#!/usr/bin/env bash
# The shared build: the whole suite against the shared libraries, each library named with its
# SOVERSION, and nothing exported but the project's own namespace (the internal host layer and
# buffer pool among them, for the tests).
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
test_workflow shared

fail() { echo "30-shared: $*" >&2; exit 1; }
major=$(sed -n 's/^project(Zorv VERSION \([0-9]*\)\..*/\1/p' CMakeLists.txt)
[[ -n $major ]] || fail "no project version found in CMakeLists.txt"
for lib in runtime/libzorv_runtime linefiles/libzorv_linefiles linefile/libzorv_linefile zorvstring/libzorv_zorvstring; do
  file=build/shared/$lib.so
  [[ -e $file ]] || fail "$file was not built"
  soname=$(objdump -p "$file" | awk '$1 == "SONAME" { print $2 }')
  [[ $soname == "$(basename "$lib").so.$major" ]] || fail "$file has SONAME '$soname'"
  # Every defined dynamic symbol, demangled; the namespace is the start of each name, after
  # "typeinfo for" and the like.
  stray=$(nm -DC --defined-only "$file" | cut -d' ' -f3- |
    sed -E 's/^(typeinfo name for|typeinfo for|vtable for|guard variable for) //' |
    grep -Ev '^zorv::' || true)
  [[ -z $stray ]] || { echo "$stray" >&2; fail "$file exports names outside the namespace zorv"; }
  count=$(nm -D --defined-only "$file" | wc -l)
  echo "$file: SONAME $soname, $count symbols exported"
done
