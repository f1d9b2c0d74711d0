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
endfunction()

# zorv_version_header(<target>): zorv/Version.hpp, made from the project version, among the
# target's public headers.
function(zorv_version_header target)
  set(header ${ZORV_GENERATED_INCLUDE_DIR}/zorv/Version.hpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.hpp.in ${header} @ONLY)
  target_sources(${target} PUBLIC FILE_SET generated TYPE HEADERS
    BASE_DIRS ${ZORV_GENERATED_INCLUDE_DIR} FILES ${header})
endfunction()
