# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS), with CPACK_PACKAGE_FILES
# naming them: takes the maintainer scripts postinst and postrm out of the shared-library package.
#
# CPack writes both, each calling ldconfig, into every Debian package that holds a shared library
# in /usr/lib, and has no setting to leave them out. The package's trigger (activate-noawait
# ldconfig) does that work once for all packages of an installation; and a postrm would keep the
# package in state rc after `dpkg -r`, waiting for a purge that has nothing to do.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
