# Install rules and package files: the libraries with their public headers, the programs, the
# CMake package Zorv (imported targets Zorv::Runtime, Zorv::LineFiles, Zorv::LineFile,
# Zorv::ZorvString) and
# one pkg-config file per library.
#
# Components, for the binary packages: Runtime (the shared libraries under their SONAME),
# Development (headers, the .so links, static libraries, CMake and pkg-config files), Command
# (zorv, its man page and its completion) and Programs.
#
# The public headers are each library's HEADERS file set. They go to <includedir>/zorv/<folder>/
# and the imported targets carry <includedir>/zorv, so consumers write
# `#include <zorv/LineFiles.hpp>` as the project's own code does.

include(CMakePackageConfigHelpers)

set(ZORV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Zorv" CACHE STRING
  "Where the CMake package files go, relative to the install prefix")
set(ZORV_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
  "Where the pkg-config files go, relative to the install prefix")

set_target_properties(zorv_runtime PROPERTIES EXPORT_NAME Runtime)
set_target_properties(zorv_linefiles PROPERTIES EXPORT_NAME LineFiles)
set_target_properties(zorv_linefile PROPERTIES EXPORT_NAME LineFile)
set_target_properties(zorv_zorvstring PROPERTIES EXPORT_NAME ZorvString)

install(TARGETS zorv_runtime zorv_linefiles zorv_linefile zorv_zorvstring
  EXPORT ZorvTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
  FILE_SET generated DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET zorv_runtime_static)
  install(TARGETS zorv_runtime_static zorv_linefiles_static zorv_linefile_static
    zorv_zorvstring_static
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

if(ZORV_BUILD_PROGRAMS)
  # In a shared build the installed programs find the libraries beside them, wherever the
  # prefix; in a folder the linker searches anyway (/usr/lib/<arch>) they need no search path.
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" zorv_libdir_implicit)
  if(BUILD_SHARED_LIBS AND zorv_libdir_implicit EQUAL -1)
    file(RELATIVE_PATH zorv_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(linetest zorvdemo PROPERTIES INSTALL_RPATH "$ORIGIN/${zorv_lib_from_bin}")
  endif()
  install(TARGETS linetest zorvdemo
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)
endif()

# zorv, the handle on the command line, with its man page and its bash completion (where
# bash-completion looks for it), in a component of its own: the Debian package zorv.
if(TARGET zorv)
  if(BUILD_SHARED_LIBS AND zorv_libdir_implicit EQUAL -1)
    set_target_properties(zorv PROPERTIES INSTALL_RPATH "$ORIGIN/${zorv_lib_from_bin}")
  endif()
  install(TARGETS zorv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Command)
  if(ZORV_BINARY_PACKAGES)
    # Debian's man pages are compressed.
    install(CODE "execute_process(COMMAND gzip -9nf \"${ZORV_CLI_MAN_PAGE}\" -k COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT Command)
    install(FILES ${ZORV_CLI_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Command)
  else()
    install(FILES ${ZORV_CLI_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Command)
  endif()
  install(FILES ${ZORV_CLI_COMPLETION} RENAME zorv
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT Command)
endif()

install(EXPORT ZorvTargets
  COMPONENT Development
  NAMESPACE Zorv::
  FILE ZorvTargets.cmake
  DESTINATION ${ZORV_INSTALL_CMAKEDIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/ZorvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ZorvConfig.cmake
  INSTALL_DESTINATION ${ZORV_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/ZorvConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/ZorvConfig.cmake
  ${PROJECT_BINARY_DIR}/package/ZorvConfigVersion.cmake
  DESTINATION ${ZORV_INSTALL_CMAKEDIR}
  COMPONENT Development)

# zorv_install_pkgconfig(<module> <target> <description> [<required module>...])
# The prefix is known only at install time (cmake --install --prefix), so the file is made in
# two steps: everything but the prefix now, the prefix when installing.
function(zorv_install_pkgconfig pc_name target pc_description)
  list(JOIN ARGN " " pc_requires)
  get_target_property(pc_library ${target} OUTPUT_NAME)
  if(NOT pc_library)
    set(pc_library ${target})
  endif()
  set(pc_prefix "@CMAKE_INSTALL_PREFIX@")
  foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(pc_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(template ${PROJECT_BINARY_DIR}/package/${pc_name}.pc.in)
  set(file ${PROJECT_BINARY_DIR}/package/${pc_name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zorv.pc.in ${template} @ONLY)
  install(CODE "configure_file(\"${template}\" \"${file}\" @ONLY)" COMPONENT Development)
  install(FILES ${file} DESTINATION ${ZORV_INSTALL_PKGCONFIGDIR} COMPONENT Development)
endfunction()

zorv_install_pkgconfig(zorv-runtime zorv_runtime "Run-time file, console and error services")
zorv_install_pkgconfig(zorv-linefiles zorv_linefiles "Line-addressed access to CR LF text files"
  zorv-runtime)
zorv_install_pkgconfig(zorv-linefile zorv_linefile
  "A handle on a CR LF text file by line number, over the line-file unit" zorv-linefiles)
zorv_install_pkgconfig(zorv-zorvstring zorv_zorvstring
  "Character classes and small text functions for short texts" zorv-runtime)

include(${CMAKE_CURRENT_LIST_DIR}/ZorvPackage.cmake)
