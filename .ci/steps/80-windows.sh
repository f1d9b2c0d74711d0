#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64 and the whole suite run under wine, headless.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
start=$(date +%s)
cmake --workflow --preset windows
echo "windows preset: $(($(date +%s) - start)) s"
