# IBM Z (64-bit big-endian, unsigned char), built with g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZORV_CROSS_TRIPLE s390x-linux-gnu)
set(ZORV_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
