#!/bin/sh
# Runs a Windows program under wine (the emulator of the Windows cross build). When no wine
# server runs yet, this starts one and wine's own background programs with their standard
# streams closed: started by the program's wine, they would keep its output pipe open (and a
# test or its discovery waiting) until the server ends. Programs started meanwhile, by a
# parallel build or ctest, wait on the lock until that is done. The prefix's temporary folder
# in memory (see cmake/WinePrefix.cmake) is made again first if it has gone.
(
  flock 9
  if [ -r "$WINEPREFIX/zorv-temp-folder" ]; then
    mkdir -p "$(cat "$WINEPREFIX/zorv-temp-folder")"
  fi
  if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"${WINEPREFIX:?}/.wine-run.lock"
exec wine "$@"
