#!/usr/bin/env bash
# The sources are formatted by .clang-format and clang-tidy with .clang-tidy reports nothing,
# on the translation units of the default preset's build; no include in linefiles/ runs back up
# a floor (tools/floors.py).
set -uo pipefail
source "$(dirname "$0")/../workflow.sh"
if [[ ! -f build/default/compile_commands.json ]]; then
  cmake --preset default >/dev/null || exit 1
fi

failed=()
echo "--- format (tools/format.sh --check)"
tools/format.sh --check || failed+=("format: sources not formatted, run tools/format.sh")
echo "--- floors (tools/floors.py linefiles)"
tools/floors.py linefiles || failed+=("floors: an include in linefiles/ runs back up, see above")
echo "--- clang-tidy (tools/tidy.sh build/default)"
JOBS=$jobs tools/tidy.sh build/default || failed+=("clang-tidy: findings above, fix them or justify a NOLINT")

if ((${#failed[@]})); then
  printf '70-lint failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "70-lint: formatted, on its floors and clang-tidy clean"
