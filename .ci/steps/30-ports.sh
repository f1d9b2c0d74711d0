#!/usr/bin/env bash
# The whole suite on the other hosts this machine can stand in for: a build that uses only
# POSIX calls (the paths that macOS and the BSDs take), and cross builds for 64-bit ARM and for
# big-endian IBM Z whose tests run under qemu-user. Prints per preset the tests run, those
# skipped (with their reason) and the time taken. The cross builds run behind the portable
# preset's workflow at the lowest priority (build_behind in .ci/workflow.sh).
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

logs=$(mktemp -d /tmp/zorv-ports.XXXXXX)
trap 'stop_behind; rm -rf "$logs"' EXIT
# The cross presets are configured and built behind the portable one, at the lowest priority;
# each suite runs as soon as its build is there.
build_behind "$logs" aarch64 s390x
for preset in portable aarch64 s390x; do
  start=$(date +%s)
  status=0
  log=$logs/$preset.log
  if [[ $preset == portable ]]; then
    how="to configure, build and test"
    run_workflow "$preset" >"$log" 2>&1 || status=$?
  else
    wait_behind "$logs" "$preset" || exit 1
    waited=$(($(date +%s) - start))
    start=$(date +%s)
    how="to test, built behind ($waited s waited for the build)"
    # The build is up to date: the build step only checks it.
    { cmake --build --preset "$preset" --parallel "$jobs" && ctest --preset "$preset" --parallel "$jobs"; } \
      >"$log" 2>&1 || status=$?
  fi
  if ((status)); then
    tail -80 "$log" >&2
    echo "30-ports: preset $preset failed" >&2
    exit 1
  fi
  took=$(($(date +%s) - start))
  summary=$(grep -E '^[0-9]+% tests passed' "$log")
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  echo "$preset: $summary, $skipped skipped; ${took} s $how"
  # Each skipped test with the reason it gives.
  # A test skipped by its own program gives its reason on the line after gtest's "Skipped"; one
  # that stands in for a test of another host (zorv_skipped_tests) prints "skipped on this host".
  sed -n 's/^[[:space:]]*\([0-9]*\) - \(.*\) (Skipped)$/\1 \2/p' "$log" | while read -r number name; do
    run=$(ctest --test-dir "build/$preset" -I "$number,$number" -V 2>&1 || true)
    reason=$(grep -A1 ': Skipped$' <<<"$run" | tail -1 | sed 's/^[0-9]*: //' || true)
    if [[ -z $reason ]]; then
      reason=$(grep -m1 -E '^[0-9]+: skipped on this host: ' <<<"$run" |
        sed 's/^[0-9]*: skipped on this host: //' || true)
    fi
    echo "  skipped $name: ${reason:-(no reason given)}"
  done
done
