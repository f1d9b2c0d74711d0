#!/usr/bin/env bash
# The README's sample command prints the five lines of the driver and leaves test.dat rebuilt.
set -euo pipefail
source "$(dirname "$0")/../workflow.sh"
out=$(cmake --preset default >/dev/null && cmake --build --preset sample --parallel "$jobs")
echo "$out" | tail -12
grep -q 'exit status: 0' <<<"$out"
printf '(1)\r\nmayonaise en pickles, mag er zout op?\r\nthree\r\n' | cmp - build/default/sample-run/test.dat
