#!/usr/bin/env bash
# The installed package as a user meets it: a fresh build installed to a temporary prefix, the
# installed headers compiled on their own, the example built against the prefix with
# find_package and with pkg-config (g++ and clang++) and run, the version file's answers, and
# the example built with the sources pulled in by add_subdirectory and by FetchContent (which
# build the libraries and not the programs); then the package workflow's .tar.gz and Debian
# packages (libzorv2, libzorv-dev and zorv), what each holds, lintian, an install and removal
# with dpkg into a throwaway root, and the examples built and run against the packages unpacked
# with dpkg -x.
set -euo pipefail
src=$(pwd)
work=$(mktemp -d /tmp/zorv-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
source "$src/.ci/workflow.sh"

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

# The recovering example: it reports the missing file with the code's text and the host's
# reason, makes the file, and ends with status 0 after its own exit handler and destructor.
run_recover() {
  local program=$1 how=$2 folder
  folder=$(mktemp -d "$work/recover.XXXXXX")
  (cd "$folder" && "$program" </dev/null >output) || fail "$how: the recovering example ended with status $?"
  local want=$'could not open prices.txt: file not found (No such file or directory)\r\npending code was 103: file not open\r\nmade prices.txt with default prices\r\nbread 2.10\r\nmilk 1.05\r\nexit handler ran\nrun log closed\n'
  cmp -s <(printf %s "$want") "$folder/output" ||
    { od -c "$folder/output" | head -20 >&2; fail "$how: unexpected output of the recovering example"; }
  echo "$how: recovering example ran"
}

step "build and install to $prefix, with no build type given"
cmake -S "$src" -B "$work/build" -DZORV_BUILD_TESTS=OFF -DZORV_WARNINGS_AS_ERRORS=ON >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/build/CMakeCache.txt" ||
  fail "a build with no build type given is not a Release build"
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null
for f in bin/linetest bin/zorvdemo bin/zorv share/man/man1/zorv.1 \
  share/bash-completion/completions/zorv lib/libzorv_runtime.a lib/libzorv_linefiles.a \
  lib/libzorv_zorvstring.a lib/cmake/Zorv/ZorvConfig.cmake lib/cmake/Zorv/ZorvConfigVersion.cmake \
  lib/cmake/Zorv/ZorvTargets.cmake lib/pkgconfig/zorv-runtime.pc lib/pkgconfig/zorv-linefiles.pc \
  lib/pkgconfig/zorv-zorvstring.pc include/zorv/LineFiles.hpp \
  include/zorv/ZorvString.hpp include/zorv/ShortText.hpp; do
  [[ -e $prefix/$f ]] || fail "not installed: $f"
done

step "each installed header compiles on its own, with the prefix as the only include path"
count=0
while IFS= read -r header; do
  for cxx in g++ clang++; do
    echo "#include <${header#"$prefix/include/"}>" |
      "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
      fail "$cxx: installed header ${header#"$prefix/"} does not compile alone"
  done
  count=$((count + 1))
done < <(find "$prefix/include" -name '*.hpp' | sort)
echo "$count headers"

# The example as a project of its own, away from the source tree.
mkdir "$work/example"
cp "$src/examples/main.cpp" "$src/examples/recover.cpp" "$src/examples/csv_field.cpp" \
  "$src/examples/CMakeLists.txt" "$work/example/"

step "example with find_package(Zorv)"
for cxx in g++ clang++; do
  cmake -S "$work/example" -B "$work/example-$cxx" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/example-$cxx" >/dev/null
  run_example "$work/example-$cxx/zorv_example" "find_package, $cxx"
  run_recover "$work/example-$cxx/zorv_recover" "find_package, $cxx"
done

step "example with pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion zorv-linefiles) == 2.0.0 ]] || fail "pkg-config: wrong version"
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
[[ $(probe same "2.0") == "1 2.0.0" ]] || fail "find_package(Zorv 2.0) should find 2.0.0"
[[ $(probe lower "1.0") != 1* ]] || fail "find_package(Zorv 1.0) should not accept 2.0.0"
[[ $(probe higher "3") != 1* ]] || fail "find_package(Zorv 3) should not accept 2.0.0"
[[ $(probe components "COMPONENTS LineFiles ZorvString") == 1* ]] || fail "components not found"
[[ $(probe unknown "COMPONENTS Nothing") != 1* ]] || fail "an unknown component was found"
echo "version and components answered as expected"

step "pkg-config files follow a staged install (DESTDIR)"
DESTDIR=$work/stage cmake --install "$work/build" --prefix /opt/zorv >/dev/null
grep -qx 'prefix=/opt/zorv' "$work/stage/opt/zorv/lib/pkgconfig/zorv-runtime.pc" ||
  fail "a staged install does not name its prefix in zorv-runtime.pc"

step "example with the sources through add_subdirectory and FetchContent: the libraries only"
for way in add-subdirectory fetchcontent; do
  cmake -S "$src/examples/$way" -B "$work/$way" -DZORV_SOURCE_TREE="$src" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/$way" -j "$jobs" >/dev/null
  run_example "$work/$way/zorv_example" "$way"
  programs=$(find "$work/$way" -type f \( -name linetest -o -name zorvdemo -o -name zorv \))
  [[ -z $programs ]] || fail "$way: the consumer's build made Zorv's programs: $programs"
done

step "installed programs"
sh "$src/samples/run-sample.sh" "$prefix/bin/linetest" "$work/sample" >/dev/null ||
  fail "the installed linetest did not run the sample"
echo "linetest ran the sample"
printf 'a\r\nb\r\n' >"$work/two.txt"
[[ $("$prefix/bin/zorv" count "$work/two.txt") == 2 ]] || fail "the installed zorv does not count"
echo "zorv counted"

step "version header"
cat >"$work/version.cpp" <<'CPP'
#include <cstdio>
#include <zorv/Version.hpp>
static_assert(zorv::versionMajor == ZORV_VERSION_MAJOR && zorv::versionMinor == ZORV_VERSION_MINOR);
int main() { std::printf("%d.%d.%d %s\n", zorv::versionMajor, zorv::versionMinor, zorv::versionPatch, zorv::versionString); }
CPP
g++ -std=c++20 -Wall -Wextra -Werror -I"$prefix/include" "$work/version.cpp" -o "$work/version"
version=$(sed -n 's/^project(Zorv VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[[ $("$work/version") == "$version $version" ]] || fail "zorv/Version.hpp says $("$work/version"), the project $version"
[[ $(probe same "$version") == "1 $version" ]] || fail "the CMake package does not give version $version"
echo "zorv/Version.hpp, the CMake package and pkg-config all give $version"

step "binary packages: the package workflow's .tar.gz and Debian packages"
pkgdir=$src/build/package
{ cmake --preset package --fresh && cmake --build --preset package --parallel "$jobs" &&
  cpack --preset package; } >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "the package workflow failed"; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
debversion=$version-1
runtime_deb=$pkgdir/libzorv${version%%.*}_${debversion}_$arch.deb
dev_deb=$pkgdir/libzorv-dev_${debversion}_$arch.deb
command_deb=$pkgdir/zorv_${debversion}_$arch.deb
tgz=$pkgdir/zorv-$version-Linux.tar.gz
for f in "$runtime_deb" "$dev_deb" "$command_deb" "$tgz"; do
  [[ -f $f ]] || { ls "$pkgdir" >&2; fail "the package workflow made no $f"; }
done
listing=$(tar -tzf "$tgz")
for f in usr/lib/$triplet/libzorv_runtime.so.2 usr/lib/$triplet/libzorv_runtime.a usr/bin/linetest usr/bin/zorvdemo usr/bin/zorv usr/share/man/man1/zorv.1.gz; do
  grep -qx "zorv-$version-Linux/$f" <<<"$listing" || fail "the .tar.gz lacks $f"
done

# What each package holds: the runtime package the libraries under their SONAME and nothing a
# developer alone needs; the -dev package the rest; both in the multiarch folder.
contents() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|' | grep -v '/$'; }
runtime_files=$(contents "$runtime_deb")
dev_files=$(contents "$dev_deb")
command_files=$(contents "$command_deb")
for lib in runtime linefiles zorvstring; do
  grep -qx "/usr/lib/$triplet/libzorv_$lib.so.2" <<<"$runtime_files" || fail "libzorv2 lacks libzorv_$lib.so.2"
  grep -qx "/usr/lib/$triplet/libzorv_$lib.so" <<<"$dev_files" || fail "libzorv-dev lacks libzorv_$lib.so"
  grep -qx "/usr/lib/$triplet/libzorv_$lib.a" <<<"$dev_files" || fail "libzorv-dev lacks libzorv_$lib.a"
done
grep -q '\.so$\|\.a$\|/include/\|/cmake/\|pkgconfig' <<<"$runtime_files" &&
  fail "libzorv2 holds development files: $(grep '\.so$\|\.a$\|/include/\|/cmake/\|pkgconfig' <<<"$runtime_files")"
for f in /usr/include/zorv/LineFiles.hpp /usr/include/zorv/Version.hpp \
  /usr/lib/$triplet/cmake/Zorv/ZorvConfig.cmake /usr/lib/$triplet/pkgconfig/zorv-runtime.pc; do
  grep -qx "$f" <<<"$dev_files" || fail "libzorv-dev lacks $f"
done
grep -qx /usr/share/doc/libzorv2/copyright <<<"$runtime_files" || fail "libzorv2 has no copyright file"
grep -qx /usr/share/doc/libzorv-dev/copyright <<<"$dev_files" || fail "libzorv-dev has no copyright file"
[[ $(dpkg-deb --field "$dev_deb" Depends) == "libzorv${version%%.*} (= $debversion)" ]] ||
  fail "libzorv-dev depends on '$(dpkg-deb --field "$dev_deb" Depends)', not on exactly libzorv2 $debversion"
grep -q 'libc6 (>= [0-9.]*)' <<<"$(dpkg-deb --field "$runtime_deb" Depends)" ||
  fail "libzorv2's dependencies are not versioned by dpkg-shlibdeps: $(dpkg-deb --field "$runtime_deb" Depends)"
for f in /usr/bin/zorv /usr/share/man/man1/zorv.1.gz /usr/share/bash-completion/completions/zorv \
  /usr/share/doc/zorv/copyright; do
  grep -qx "$f" <<<"$command_files" || fail "zorv's package lacks $f"
done
[[ $(grep -vc '^/usr/bin/zorv$\|^/usr/share/' <<<"$command_files") == 0 ]] ||
  fail "zorv's package holds more than the program and its files: $command_files"
grep -q "^libzorv${version%%.*} (= $debversion), " <<<"$(dpkg-deb --field "$command_deb" Depends)" ||
  fail "zorv depends on '$(dpkg-deb --field "$command_deb" Depends)', not on exactly libzorv2 $debversion"
echo "libzorv2, libzorv-dev and zorv hold what they should, in /usr/lib/$triplet"

step "lintian"
if ! command -v lintian >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q lintian >/dev/null || { apt-get update -q && apt-get install -y -q lintian; }
fi
lintian --allow-root --tag-display-limit 0 "$runtime_deb" "$dev_deb" "$command_deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
grep -q '^E: ' "$work/lintian" && fail "lintian reported errors"
for tag in maintscript-calls-ldconfig package-name-doesnt-match-sonames; do
  ! grep -q "^W: .* $tag" "$work/lintian" || fail "lintian warned $tag"
done
echo "lintian: no errors"

step "the library package: its maintainer, home page, trigger and no maintainer scripts"
for field in Maintainer Homepage; do
  value=$(dpkg-deb --field "$runtime_deb" "$field")
  [[ -n $value && $value != *example.* ]] || fail "libzorv2's $field is '$value'"
done
control=$(dpkg-deb --info "$runtime_deb")
grep -qw triggers <<<"$control" || fail "libzorv2 has no triggers file"
! grep -qw 'postinst\|postrm\|preinst\|prerm' <<<"$control" || fail "libzorv2 has maintainer scripts: $control"
[[ $(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./triggers) == "activate-noawait ldconfig" ]] ||
  fail "libzorv2's trigger is not activate-noawait ldconfig"
echo "libzorv2: $(dpkg-deb --field "$runtime_deb" Maintainer), $(dpkg-deb --field "$runtime_deb" Homepage)"

# Installed and removed with dpkg into a folder of its own, with a database of its own: after
# `dpkg -r` nothing of libzorv2 stays, not even its name in state rc.
step "dpkg -i and dpkg -r into a throwaway root"
admin=$work/dpkg-admin
mkdir -p "$admin/updates" "$admin/info" "$work/dpkg-root"
: >"$admin/status"
dpkg_there() { dpkg --admindir="$admin" --instdir="$work/dpkg-root" --force-not-root "$@"; }
dpkg_there --force-depends -i "$runtime_deb" "$dev_deb" "$command_deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
[[ $(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' libzorv2) == "ii " ]] ||
  fail "libzorv2 is not installed after dpkg -i"
[[ -e $work/dpkg-root/usr/lib/$triplet/libzorv_runtime.so.2 ]] || fail "dpkg -i put no library in place"
[[ -x $work/dpkg-root/usr/bin/zorv ]] || fail "dpkg -i put no zorv in place"
dpkg_there -r zorv libzorv-dev libzorv2 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null || true)
[[ -z $left ]] || fail "after dpkg -r the database still holds: $left"
left=$(find "$work/dpkg-root" -type f)
[[ -z $left ]] || fail "after dpkg -r these files stay: $left"
echo "dpkg -r leaves nothing behind"

step "a consumer built against the unpacked runtime and -dev packages"
dpkg -x "$runtime_deb" "$work/deb"
dpkg -x "$dev_deb" "$work/deb"
root=$work/deb/usr
cmake -S "$work/example" -B "$work/example-deb" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/example-deb" >/dev/null
libraries=$(ldd "$work/example-deb/zorv_example")
grep -q "libzorv_linefiles.so.2 => $root/lib/$triplet/" <<<"$libraries" ||
  { ldd "$work/example-deb/zorv_example" >&2; fail "the example does not use the .deb's shared library"; }
run_example "$work/example-deb/zorv_example" ".deb, shared"
run_recover "$work/example-deb/zorv_recover" ".deb, shared"
dpkg -x "$command_deb" "$work/deb"
[[ $(LD_LIBRARY_PATH=$root/lib/$triplet "$root/bin/zorv" get "$work/two.txt" 2) == b ]] ||
  fail "the .deb's zorv does not run on the .deb's libraries"
echo ".deb: zorv ran"
