# 64-bit ARM (little-endian, unsigned char), built with g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZORV_CROSS_TRIPLE aarch64-linux-gnu)
set(ZORV_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
