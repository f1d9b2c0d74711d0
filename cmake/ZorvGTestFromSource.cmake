# GoogleTest built with the project's own compiler from Debian's source package (`googletest`,
# in /usr/src/googletest), for cross builds: Debian ships GoogleTest libraries for the machine's
# own architecture only. Its build defines the same target names as find_package(GTest).
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZORV_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GCC 12 reports -Wrestrict falsely inside libstdc++ for GoogleTest's own string building.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(gtest PRIVATE -Wno-restrict)
endif()
