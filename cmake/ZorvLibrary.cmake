# zorv_library(<target> <Name>): what every Zorv library gets, static or shared.
#
# - Position-independent code, so that the static libraries link into a shared library.
# - Shared (BUILD_SHARED_LIBS=ON): a VERSION and SOVERSION from the project version, and symbol
#   visibility hidden by default, so that only what the headers mark with the library's export
#   macro is exported. Static libraries keep every symbol visible, as before.
# - The export macro ZORV_<NAME>_API comes from zorv/<Name>Export.hpp, generated into the build
#   tree and installed with the headers. Static builds define ZORV_<NAME>_STATIC for their users,
#   which turns the macro into nothing.
include(GenerateExportHeader)

set(ZORV_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

function(zorv_library target name)
  string(TOUPPER "${name}" upper)
  set(header ${ZORV_GENERATED_INCLUDE_DIR}/zorv/${name}Export.hpp)
  generate_export_header(${target}
    BASE_NAME zorv_${upper}
    EXPORT_MACRO_NAME ZORV_${upper}_API
    NO_EXPORT_MACRO_NAME ZORV_${upper}_HIDDEN
    DEPRECATED_MACRO_NAME ZORV_${upper}_DEPRECATED
    STATIC_DEFINE ZORV_${upper}_STATIC
    EXPORT_FILE_NAME ${header})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(${target} PUBLIC ZORV_${upper}_STATIC)
  else()
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${ZORV_GENERATED_INCLUDE_DIR}>)
  # A file set of its own: the build folder may lie inside the source tree, and the base folders
  # of one file set may not hold each other.
  target_sources(${target} PUBLIC FILE_SET generated TYPE HEADERS
    BASE_DIRS ${ZORV_GENERATED_INCLUDE_DIR} FILES ${header})
  zorv_static_twin(${target} ${name})
endfunction()

# zorv_version_header(<target>): zorv/Version.hpp, made from the project version, among the
# target's public headers.
function(zorv_version_header target)
  set(header ${ZORV_GENERATED_INCLUDE_DIR}/zorv/Version.hpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.hpp.in ${header} @ONLY)
  target_sources(${target} PUBLIC FILE_SET generated TYPE HEADERS
    BASE_DIRS ${ZORV_GENERATED_INCLUDE_DIR} FILES ${header})
endfunction()

# zorv_static_twin(<target> <Name>): with ZORV_BINARY_PACKAGES in a shared build, <target>_static, a
# static library of the same sources and name (lib<name>.a beside lib<name>.so), for packages
# that ship both. It is installed, not exported: the CMake package names the shared libraries.
function(zorv_static_twin target name)
  if(NOT ZORV_BINARY_PACKAGES OR NOT BUILD_SHARED_LIBS)
    return()
  endif()
  string(TOUPPER "${name}" upper)
  get_target_property(sources ${target} SOURCES)
  add_library(${target}_static STATIC ${sources})
  target_include_directories(${target}_static PRIVATE ${PROJECT_SOURCE_DIR}
    $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_static PRIVATE ZORV_${upper}_STATIC
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_features(${target}_static PRIVATE cxx_std_20)
  get_target_property(dependencies ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dependency IN LISTS dependencies)
    if(TARGET ${dependency})
      target_compile_definitions(${target}_static PRIVATE
        $<TARGET_PROPERTY:${dependency},INTERFACE_COMPILE_DEFINITIONS>)
      target_include_directories(${target}_static PRIVATE
        $<TARGET_PROPERTY:${dependency},INTERFACE_INCLUDE_DIRECTORIES>)
      string(REPLACE "zorv_" "" dependency_name "${dependency}")
      string(TOUPPER "${dependency_name}" dependency_name)
      target_compile_definitions(${target}_static PRIVATE ZORV_${dependency_name}_STATIC)
    endif()
  endforeach()
  set_target_properties(${target}_static PROPERTIES
    OUTPUT_NAME ${target}
    POSITION_INDEPENDENT_CODE ON)
endfunction()
