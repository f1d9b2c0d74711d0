# Binary packages of the install rules: `cpack` in the build folder makes a .tar.gz and a .deb
# (`cpack -G DEB` for one). They hold what `cmake --install` puts under the prefix, static or
# shared as the build was configured; the .deb installs under /usr.

set(ZORV_PACKAGE_CONTACT "Zorv maintainers <zorv@localhost>" CACHE STRING
  "Maintainer named in the binary packages")

set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VENDOR "Zorv")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${ZORV_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The programs and shared libraries need the C++ run-time only; the headers need a C++20
# compiler, which is the user's to choose.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")

include(CPack)
