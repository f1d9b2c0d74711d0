#!/usr/bin/env bash
# Formats the project's C++ sources with .clang-format, or with --check lists the files that
# are not formatted and fails. Sources are the tracked and the new, not ignored *.cpp and *.hpp
# (outside a git checkout: all of them outside the build folders).
# Usage: tools/format.sh [--check] [FILE...]
# CLANG_FORMAT names the program (default clang-format-14 when present, else clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi

if [[ -z ${CLANG_FORMAT:-} ]]; then
  CLANG_FORMAT=clang-format
  command -v clang-format-14 >/dev/null && CLANG_FORMAT=clang-format-14
fi
command -v "$CLANG_FORMAT" >/dev/null || { echo "format.sh: $CLANG_FORMAT not found" >&2; exit 2; }

if (($#)); then
  files=("$@")
else
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' | sort -u)
  else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' \) \
      -print | sed 's|^\./||' | sort)
  fi
fi
existing=()
for f in "${files[@]}"; do
  [[ -f $f ]] && existing+=("$f")
done
((${#existing[@]})) || { echo "format.sh: no sources"; exit 0; }

if ((check == 0)); then
  "$CLANG_FORMAT" -i --style=file "${existing[@]}"
  echo "format.sh: formatted ${#existing[@]} files"
  exit 0
fi

unformatted=()
for f in "${existing[@]}"; do
  if ! "$CLANG_FORMAT" --style=file "$f" | cmp -s - "$f"; then
    unformatted+=("$f")
  fi
done
if ((${#unformatted[@]})); then
  echo "format.sh: ${#unformatted[@]} of ${#existing[@]} files are not formatted:" >&2
  for f in "${unformatted[@]}"; do
    echo "  $f" >&2
    "$CLANG_FORMAT" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -20 | sed 's/^/    /' >&2 || true
  done
  echo "format.sh: run tools/format.sh to fix them" >&2
  exit 1
fi
echo "format.sh: all ${#existing[@]} files formatted"
