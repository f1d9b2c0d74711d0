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
  apt-get install -y -q "${missing[@]}"
fi
source "$(dirname "$0")/../workflow.sh"
start=$(date +%s)
test_workflow windows
echo "windows preset: $(($(date +%s) - start)) s"

# clang-tidy over the Windows-only sources, as the Windows build compiles them.
if command -v clang-tidy-14 >/dev/null || command -v clang-tidy >/dev/null; then
  gcc=/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion)
  TIDY_EXTRA_ARGS="--target=x86_64-w64-mingw32 -nostdinc++ -isystem$gcc/include/c++ -isystem$gcc/include/c++/x86_64-w64-mingw32 -isystem$gcc/include/c++/backward" \
    JOBS=$jobs tools/tidy.sh build/windows runtime/win32/Host.cpp runtime/win32/RecordFiles.cpp runtime/win32/Screen.cpp \
    tests/support/TestSupportWin32.cpp tests/faults/InterruptibleRunWin32.cpp runtime/tests/Win32HostTest.cpp \
    zorvdemo/tests/ConsoleKeyTest.cpp
fi
