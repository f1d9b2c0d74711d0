#!/usr/bin/env bash
# The reference documentation: doxygen over the public headers, where any warning (a public
# declaration without its comment, a broken reference) fails the step; and the Doxyfile's list
# of headers is the list of headers that the install puts out, less the generated ones.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
fail() { echo "80-docs: $*" >&2; exit 1; }

if ! command -v doxygen >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q doxygen >/dev/null || { apt-get update -q && apt-get install -y -q doxygen; }
fi

work=$(mktemp -d /tmp/zorv-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "--- doxygen $(doxygen --version), warnings as errors"
(cat Doxyfile; echo "OUTPUT_DIRECTORY = $work/doc") | doxygen - >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "doxygen reported the warnings above"; }
[[ -s $work/doc/html/index.html ]] || fail "doxygen wrote no HTML"
grep -q 'Quick start' "$work/doc/html/index.html" || fail "the main page is not the README"
grep -q 'namespacezorv_1_1LineFiles' "$work/doc/html/namespaces.html" || fail "the namespace list is empty"
for internal in lineSlots LineSlot recordIoFailure; do
  ! grep -rqw "$internal" "$work/doc/html" --include='*.html' --exclude='*_source.html' --exclude='md_*.html' ||
    fail "the reference shows the internal $internal"
done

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
