#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the project's sources, as compiled in a build: every
# translation unit of the build's compile_commands.json that lies in the source tree, and the
# project headers they include. Fails when clang-tidy reports anything.
# Usage: tools/tidy.sh [BUILD-DIR [FILE...]]
#   BUILD-DIR defaults to build/default (cmake --preset default); its compile_commands.json
#   comes from CMAKE_EXPORT_COMPILE_COMMANDS, which the presets turn on.
#   FILE... limits the run to those sources.
# CLANG_TIDY names the program (default clang-tidy-14 when present, else clang-tidy); JOBS the
# number of parallel runs (default 6); TIDY_EXTRA_ARGS more arguments for the compiler, split at
# spaces (a cross build's target and its C++ library, say).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build/default}
(($#)) && shift
database="$build/compile_commands.json"
if [[ ! -f $database ]]; then
  echo "tidy.sh: $database not found; configure first, e.g. cmake --preset default" >&2
  exit 2
fi

if [[ -z ${CLANG_TIDY:-} ]]; then
  CLANG_TIDY=clang-tidy
  command -v clang-tidy-14 >/dev/null && CLANG_TIDY=clang-tidy-14
fi
command -v "$CLANG_TIDY" >/dev/null || { echo "tidy.sh: $CLANG_TIDY not found" >&2; exit 2; }

# The sources of the database inside the tree, not in a build folder. A database made for g++
# may hold warning options that clang does not know, and one of a build with warnings as errors
# -Werror, which would make clang's own warnings errors: they are no findings (the clang preset
# checks those warnings).
mapfile -t sources < <(grep -o '"file": *"[^"]*"' "$database" | sed 's/^"file": *"//; s/"$//' |
  while read -r f; do
    [[ $f == /* ]] || f="$root/$f"
    rel=${f#"$root"/}
    [[ $rel != "$f" && $rel != build* ]] && echo "$rel"
  done | sort -u)
if (($#)); then
  wanted=()
  for f in "$@"; do
    for s in "${sources[@]}"; do
      [[ $s == "${f#./}" ]] && wanted+=("$s")
    done
  done
  sources=("${wanted[@]}")
fi
((${#sources[@]})) || { echo "tidy.sh: no sources to check" >&2; exit 2; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# A build with a precompiled header (ZORV_TEST_PRECOMPILED_HEADERS) names it in its commands;
# clang cannot read one that g++ made, so clang-tidy reads the commands without it and parses
# the header itself, as the build without it does.
if grep -q 'cmake_pch' "$database"; then
  mkdir "$logs/database"
  sed -E 's# -Winvalid-pch##g; s# -include [^ ]*cmake_pch\.hxx##g; s# -Xclang -include-pch -Xclang [^ ]*\.pch##g; s# -Xclang -include -Xclang [^ ]*cmake_pch\.hxx##g' \
    "$database" >"$logs/database/compile_commands.json"
  build=$logs/database
fi
escaped_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
export CLANG_TIDY build logs TIDY_EXTRA_ARGS
export header_filter="^$escaped_root/(runtime|linefiles|linefile|linetest|zorvstring|zorvdemo|examples|tests|bench|fuzz)/"
printf '%s\n' "${sources[@]}" | xargs -P "${JOBS:-6}" -I{} sh -c '
  log="$logs/$(printf %s "$1" | tr / _).log"
  "$CLANG_TIDY" -p "$build" --quiet --header-filter="$header_filter" \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error $(for a in ${TIDY_EXTRA_ARGS:-}; do printf " --extra-arg=%s" "$a"; done) \
    "$1" >"$log" 2>&1 ||
    echo "$1" >>"$logs/failed"' _ {}

# A header reported from several sources is shown once.
findings=$(cat "$logs"/*.log | grep -E '^[^ ].*: (warning|error): ' | sed "s|^$root/||" | sort -u || true)
if [[ -n $findings || -f $logs/failed ]]; then
  cat "$logs"/*.log | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' |
    sed "s|^$root/||" >&2 || true
  echo >&2
  echo "tidy.sh: clang-tidy findings in ${#sources[@]} sources:" >&2
  [[ -n $findings ]] && printf '%s\n' "$findings" | sed 's/^/  /' >&2
  [[ -f $logs/failed ]] && sed 's/^/  clang-tidy failed on: /' "$logs/failed" >&2
  exit 1
fi
echo "tidy.sh: ${#sources[@]} sources clean"
