#!/usr/bin/env bash
# The installed package as a user meets it: a fresh build installed to a temporary prefix, the
# installed headers compiled on their own, the example built against the prefix with
# find_package and with pkg-config (g++ and clang++) and run, the version file's answers, and
# the example built with the sources pulled in by add_subdirectory and by FetchContent.
set -euo pipefail
src=$(pwd)
work=$(mktemp -d /tmp/zorv-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=6

step() { echo "--- $*"; }
fail() { echo "60-package: $*" >&2; exit 1; }

# The example's output, whichever way it was built; it works in the current folder.
expected=$'BUTTER\r\nMILK, 2 LITRES\r\nEGGS\r\nentries: 3\r\n'
run_example() {
  local program=$1 how=$2 folder
  folder=$(mktemp -d "$work/run.XXXXXX")
  (cd "$folder" && "$program" </dev/null >output) || fail "$how: the example ended with status $?"
  cmp -s <(printf %s "$expected") "$folder/output" ||
    { od -c "$folder/output" | head >&2; fail "$how: unexpected output"; }
  [[ -f "$folder/DATA\$\$\$\$.0" ]] || fail "$how: no scratch copy left"
  echo "$how: example ran"
}

step "build and install to $prefix"
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF \
  -DZORV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null
for f in bin/linetest bin/zorvdemo lib/libzorv_runtime.a lib/libzorv_linefiles.a \
  lib/libzorv_zorvstring.a lib/cmake/Zorv/ZorvConfig.cmake lib/cmake/Zorv/ZorvConfigVersion.cmake \
  lib/cmake/Zorv/ZorvTargets.cmake lib/pkgconfig/zorv-runtime.pc lib/pkgconfig/zorv-linefiles.pc \
  lib/pkgconfig/zorv-zorvstring.pc include/zorv/linefiles/LineFiles.hpp \
  include/zorv/zorvstring/ZorvString.hpp include/zorv/runtime/ShortText.hpp; do
  [[ -e $prefix/$f ]] || fail "not installed: $f"
done

step "each installed header compiles on its own, with the prefix as the only include path"
count=0
while IFS= read -r header; do
  for cxx in g++ clang++; do
    echo "#include \"${header#"$prefix/include/zorv/"}\"" |
      "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include/zorv" -x c++ - ||
      fail "$cxx: installed header ${header#"$prefix/"} does not compile alone"
  done
  count=$((count + 1))
done < <(find "$prefix/include" -name '*.hpp' | sort)
echo "$count headers"

# The example as a project of its own, away from the source tree.
mkdir "$work/example"
cp "$src/examples/main.cpp" "$src/examples/CMakeLists.txt" "$work/example/"

step "example with find_package(Zorv)"
for cxx in g++ clang++; do
  cmake -S "$work/example" -B "$work/example-$cxx" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/example-$cxx" >/dev/null
  run_example "$work/example-$cxx/zorv_example" "find_package, $cxx"
done

step "example with pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion zorv-linefiles) == 1.0.0 ]] || fail "pkg-config: wrong version"
for cxx in g++ clang++; do
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -Wall -Wextra -Werror "$work/example/main.cpp" -o "$work/example-pc-$cxx" \
    $(pkg-config --cflags --libs zorv-linefiles zorv-zorvstring)
  run_example "$work/example-pc-$cxx" "pkg-config, $cxx"
done
unset PKG_CONFIG_PATH

step "package version and components"
probe() {  # probe NAME REQUEST: configures a project that asks for REQUEST, prints found or not
  mkdir -p "$work/probe-$1"
  cat >"$work/probe-$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Probe LANGUAGES CXX)
find_package(Zorv $2 CONFIG QUIET)
message(STATUS "probe: \${Zorv_FOUND} \${Zorv_VERSION}")
CMAKE
  cmake -S "$work/probe-$1" -B "$work/probe-$1/build" -DCMAKE_PREFIX_PATH="$prefix" |
    sed -n 's/^-- probe: //p'
}
[[ $(probe same "1.0") == "1 1.0.0" ]] || fail "find_package(Zorv 1.0) should find 1.0.0"
[[ $(probe lower "0.9") != 1* ]] || fail "find_package(Zorv 0.9) should not accept 1.0.0"
[[ $(probe higher "2") != 1* ]] || fail "find_package(Zorv 2) should not accept 1.0.0"
[[ $(probe components "COMPONENTS LineFiles ZorvString") == 1* ]] || fail "components not found"
[[ $(probe unknown "COMPONENTS Nothing") != 1* ]] || fail "an unknown component was found"
echo "version and components answered as expected"

step "pkg-config files follow a staged install (DESTDIR)"
DESTDIR=$work/stage cmake --install "$work/build" --prefix /opt/zorv >/dev/null
grep -qx 'prefix=/opt/zorv' "$work/stage/opt/zorv/lib/pkgconfig/zorv-runtime.pc" ||
  fail "a staged install does not name its prefix in zorv-runtime.pc"

step "example with the sources through add_subdirectory and FetchContent"
for way in add-subdirectory fetchcontent; do
  cmake -S "$src/examples/$way" -B "$work/$way" -DZORV_SOURCE_TREE="$src" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/$way" -j "$jobs" --target zorv_example >/dev/null
  run_example "$work/$way/zorv_example" "$way"
done

step "installed programs"
sh "$src/samples/run-sample.sh" "$prefix/bin/linetest" "$work/sample" >/dev/null ||
  fail "the installed linetest did not run the sample"
echo "linetest ran the sample"
