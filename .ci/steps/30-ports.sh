#!/usr/bin/env bash
# The whole suite on the other hosts this machine can stand in for: a build that uses only
# POSIX calls (the paths that macOS and the BSDs take), and cross builds for 64-bit ARM and for
# big-endian IBM Z whose tests run under qemu-user. Prints per preset the tests run, those
# skipped (with their reason) and the time taken.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/workflow.sh

packages=(qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

log=$(mktemp /tmp/zorv-ports.XXXXXX)
trap 'rm -f "$log"' EXIT
for preset in portable aarch64 s390x; do
  start=$(date +%s)
  if ! run_workflow "$preset" >"$log" 2>&1; then
    tail -80 "$log" >&2
    echo "30-ports: preset $preset failed" >&2
    exit 1
  fi
  took=$(($(date +%s) - start))
  summary=$(grep -E '^[0-9]+% tests passed' "$log")
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  echo "$preset: $summary, $skipped skipped; ${took} s to configure, build and test"
  # Each skipped test with the reason it gives.
  sed -n 's/^[[:space:]]*\([0-9]*\) - \(.*\) (Skipped)$/\1 \2/p' "$log" | while read -r number name; do
    reason=$(ctest --test-dir "build/$preset" -I "$number,$number" -V 2>&1 |
      grep -A1 ': Skipped$' | tail -1 | sed 's/^[0-9]*: //')
    echo "  skipped $name: $reason"
  done
done
