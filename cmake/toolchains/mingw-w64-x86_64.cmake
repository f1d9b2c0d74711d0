# Cross-builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix) and runs
# the programs it builds, tests included, under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run-time and the thread library go into each program, so that it starts under wine
# (or on a Windows machine) without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine in a prefix of the build's own, without a display and without its debug messages;
# cmake/WinePrefix.cmake makes the prefix when the build is configured.
find_program(ZORV_WINE wine)
if(ZORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
    sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
