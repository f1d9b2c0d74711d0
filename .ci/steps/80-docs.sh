#!/usr/bin/env bash
# The reference documentation: plain doxygen in a fresh copy of the tracked files, as the README
# says, over the public headers, where any warning (a public declaration without its comment, a
# broken reference) fails the step; and the Doxyfile's list of headers is the list of headers
# that the install puts out, less the generated ones.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
fail() { echo "80-docs: $*" >&2; exit 1; }

if ! command -v doxygen >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q doxygen >/dev/null || { apt-get update -q && apt-get install -y -q doxygen; }
fi

work=$(mktemp -d /tmp/zorv-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "--- doxygen $(doxygen --version), warnings as errors, as the README says: in a fresh clone"
# The tracked files as they are in the work tree, with no build folder: plain `doxygen` there.
mkdir "$work/clone"
git ls-files -z | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$work/clone"
(cd "$work/clone" && doxygen) >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "doxygen reported the warnings above"; }
html=$work/clone/build/doc
[[ -s $html/index.html ]] || fail "doxygen wrote no HTML to build/doc"
grep -q 'Quick start' "$html/index.html" || fail "the main page is not the README"
grep -q 'namespacezorv_1_1LineFiles' "$html/namespaces.html" || fail "the namespace list is empty"
for internal in lineSlots LineSlot recordIoFailure; do
  ! grep -rqw "$internal" "$html" --include='*.html' --exclude='*_source.html' --exclude='md_*.html' ||
    fail "the reference shows the internal $internal"
done
# A class's include line is the one callers write, and no class is drawn with a base it lacks.
grep -q 'include &lt;<a [^>]*>zorv/LineFile.hpp</a>&gt;' "$html/classzorv_1_1LineFile.html" ||
  fail "the reference does not show LineFile's include as <zorv/LineFile.hpp>"
! grep -l 'Inheritance diagram' "$html"/class*.html >&2 || fail "the reference draws a class hierarchy that the headers lack"
version=$(sed -n 's/^project(Zorv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "projectnumber\">&#160;$version<" "$html/index.html" || fail "the reference does not give version $version"

echo "--- the Doxyfile covers every installed header"
if [[ ! -f build/default/CMakeCache.txt ]]; then
  cmake --preset default >/dev/null
fi
cmake --build build/default --parallel "$jobs" >/dev/null
cmake --install build/default --prefix "$work/prefix" >/dev/null
# The generated headers (export macros, version) are those the build writes itself.
generated=$(cd build/default/include/zorv && find . -name '*.hpp' | sed 's|^\./||' | sort)
installed=$(cd "$work/prefix/include/zorv" && find . -name '*.hpp' | sed 's|^\./||' | sort |
  comm -23 - <(echo "$generated"))
documented=$(sed -n '/^INPUT /,/^[A-Z_]* *=/p' Doxyfile | grep -o 'zorv/[A-Za-z]*\.hpp' |
  sed 's|^zorv/||' | sort)
[[ $installed == "$documented" ]] ||
  { diff <(echo "$documented") <(echo "$installed") >&2; fail "Doxyfile INPUT and the installed headers differ"; }
echo "80-docs: $(wc -l <<<"$installed") headers documented without a warning"
