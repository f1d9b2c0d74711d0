#!/bin/sh
# Runs a Windows program under wine (the emulator of the Windows cross build).
#
# Every process that wine starts keeps the standard error of the program that started it (and
# its other Unix descriptors): a wine server, or one of wine's background programs (services.exe
# and those it starts, which wineboot starts), started by a test program's own wine keeps that
# test's output open, and ctest or the test's discovery waiting on it, for as long as it runs:
# until the prefix next falls idle, after the whole suite. A test program's wine starts them
# whenever it finds no server, or a server that is ending: a server ends a while after its last
# program, and tells the background programs to end first. So they are started only here,
# with no stream of a program handed to them, and they end only here, when no program runs:
#
# - under the lock .wine-run.lock, the first program starts the server persistent (`-p`: it
#   never ends by itself, nor tells the background programs to end), boots the background
#   programs, and starts a keeper beside them (this script with --keep-server, in a session of
#   its own); a server that runs without a keeper (started by hand, or left by a keeper that was
#   killed) is ended first, since it may end at any time;
# - every program holds a shared lock on .wine-run.users, through its wine and every process
#   that wine starts for it, until the last of them ends;
# - once a second the keeper takes the lock and looks whether it can take .wine-run.users
#   exclusively: when no program has held it for 10 looks in a row, it ends the server and the
#   background programs, still under the lock, and then ends itself. A program that starts
#   meanwhile waits on the lock and then starts them again.
#
# The prefix's temporary folder in memory (see cmake/WinePrefix.cmake) is made again first if
# it has gone.
prefix=${WINEPREFIX:?}
lock=$prefix/.wine-run.lock
users=$prefix/.wine-run.users
keeper=$prefix/.wine-run.keeper
idle_looks=10

if [ "${1:-}" = --keep-server ]; then
  idle=0
  while :; do
    sleep 1
    exec 9>"$lock"
    flock 9
    exec 8>>"$users"
    if flock -n -x 8; then idle=$((idle + 1)); else idle=0; fi
    exec 8>&-
    if [ "$idle" -ge "$idle_looks" ]; then
      wineserver -k
      wineserver -w
      rm -f "$keeper"
      exit 0
    fi
    exec 9>&-
  done
fi

# Whether the keeper of the prefix's server runs.
keeper_runs() {
  [ -r "$keeper" ] || return 1
  pid=$(cat "$keeper")
  kill -0 "$pid" 2>/dev/null || return 1
  # Where the system shows it, the process on that number is the keeper still.
  [ ! -r "/proc/$pid/cmdline" ] || tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- '--keep-server'
}

exec 8>>"$users"
(
  flock 9
  if [ -r "$prefix/zorv-temp-folder" ]; then
    mkdir -p "$(cat "$prefix/zorv-temp-folder")"
  fi
  if ! keeper_runs; then
    {
      wineserver -k
      wineserver -w
      wineserver -p
      wine wineboot
    } </dev/null >/dev/null 2>&1 8>&- 9>&-
    setsid sh "$0" --keep-server </dev/null >/dev/null 2>&1 8>&- 9>&- &
    # Not a process group's leader, the background shell is the keeper itself (setsid starts
    # no process of its own then).
    echo "$!" >"$keeper"
  fi
  flock -s 8
) 9>"$lock"
# Wine fails a process start now and then with ERROR_INTERNAL_ERROR (1359), the new process
# ending before it runs, and only with address space layout randomisation on: a program that
# does nothing but start an empty one and wait for it failed 5 of 32,500 starts with it on a
# loaded machine, and none of 27,500 without it, run beside those. The program and all that it
# starts run without it (a personality that processes inherit).
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
