# Binary packages of the install rules: `cpack` in the build folder (or the `package` workflow)
# makes a .tar.gz of the whole install and, as Debian packages, the shared libraries under
# their SONAME (libzorv2), their development files (libzorv-dev: headers, the .so links, the
# static libraries, the CMake and pkg-config files) and the command-line program (zorv, with
# its man page and bash completion), each of the last two depending on exactly that libzorv2.
# The other programs are in the .tar.gz only. Built with the `package` preset (shared,
# installing to /usr and so to the multiarch folder /usr/lib/<triplet>).

# The project's own address and home page, as the packages name them; a packager of another
# distribution sets its own.
set(ZORV_PACKAGE_CONTACT "Zorv maintainers <maintainers@zorv.dev>" CACHE STRING
  "Maintainer named in the binary packages")
set(ZORV_HOMEPAGE "${PROJECT_HOMEPAGE_URL}" CACHE STRING "Home page named in the binary packages")

set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VENDOR "The Zorv authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${ZORV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ZORV_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
if(TARGET zorv)
  list(APPEND CPACK_COMPONENTS_ALL Command)
  set(CPACK_COMPONENT_COMMAND_DEPENDS Runtime)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzorv${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Zorv's line files give line-addressed access to CR LF text files,
rewriting a line in place without ever losing the file's content;
its text utilities give character sets and small text functions.
This package holds the shared libraries.")
# ldconfig runs once after all packages are in, by trigger, and the package has no maintainer
# scripts: ZorvDebScripts.cmake takes out the two that CPack writes.
set(zorv_triggers ${PROJECT_BINARY_DIR}/package/triggers)
file(WRITE ${zorv_triggers} "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${zorv_triggers})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ZorvDebScripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzorv-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Zorv's line files give line-addressed access to CR LF text files,
rewriting a line in place without ever losing the file's content;
its text utilities give character sets and small text functions.
This package holds the headers, the static libraries and the CMake
and pkg-config files.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME zorv)
# dpkg-shlibdeps reads the program's libraries where the Runtime package is staged, beside
# the Command package's own folder; the dependency on libzorv2 comes from the component's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../Runtime${CMAKE_INSTALL_FULL_LIBDIR}")
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "read and change a text file by line number, in place
zorv reads a text file by line number and changes a line in place:
the file keeps its inode and hard links, is locked and synced, and
after a kill or a power cut holds the whole old or the whole new content.
This package holds the program, its manual page and its bash completion.")

# Each package carries the copyright file and the changelog that Debian asks for, in its own
# documentation folder.
set(zorv_copyright ${PROJECT_BINARY_DIR}/package/copyright)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${zorv_copyright} @ONLY)
set(zorv_changelog ${PROJECT_BINARY_DIR}/package/changelog.Debian)
string(TIMESTAMP zorv_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${zorv_changelog} "zorv (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; the changes are listed in CHANGELOG.md of the sources.

 -- ${ZORV_PACKAGE_CONTACT}  ${zorv_changelog_date}
")
# The shared libraries share one package: their SONAMEs all change with the major version, as
# Debian Policy 8.1 asks of libraries lumped together, so lintian's wish for a package named
# after each SONAME is overridden.
set(zorv_overrides ${PROJECT_BINARY_DIR}/package/lintian-overrides)
file(WRITE ${zorv_overrides} "# The libraries' SONAMEs all change together, with Zorv's major version (Policy 8.1).
${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}: package-name-doesnt-match-sonames
")
if(ZORV_BINARY_PACKAGES)
  install(FILES ${zorv_overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} COMPONENT Runtime)
  foreach(zorv_component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${zorv_component} zorv_upper)
    install(CODE "execute_process(COMMAND gzip -9nf \"${zorv_changelog}\" -k COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT ${zorv_component})
    install(FILES ${zorv_copyright} ${zorv_changelog}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${zorv_upper}_PACKAGE_NAME}
      COMPONENT ${zorv_component})
  endforeach()
endif()

include(CPack)
