# Shared part of the cross toolchains: Debian's cross compilers for ZORV_CROSS_TRIPLE, its
# libraries under /usr/<triple>, and the programs run through qemu-user with that folder as
# their root for the dynamic loader, so no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZORV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZORV_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${ZORV_QEMU_ARCH} -L /usr/${ZORV_CROSS_TRIPLE})
