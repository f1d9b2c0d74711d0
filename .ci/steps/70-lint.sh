#!/usr/bin/env bash
# The sources are formatted by .clang-format and clang-tidy with .clang-tidy reports nothing,
# on the translation units of the default preset's build.
set -uo pipefail
source "$(dirname "$0")/../workflow.sh"
if [[ ! -f build/default/compile_commands.json ]]; then
  cmake --preset default >/dev/null || exit 1
fi

failed=()
echo "--- format (tools/format.sh --check)"
tools/format.sh --check || failed+=("format: sources not formatted, run tools/format.sh")
echo "--- clang-tidy (tools/tidy.sh build/default)"
JOBS=$jobs tools/tidy.sh build/default || failed+=("clang-tidy: findings above, fix them or justify a NOLINT")

if ((${#failed[@]})); then
  printf '70-lint failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "70-lint: formatted and clang-tidy clean"
