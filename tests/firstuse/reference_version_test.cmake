# The reference gives the project's version: the Doxyfile's PROJECT_NUMBER is VERSION.
# cmake -DDOXYFILE=... -DVERSION=... -P reference_version_test.cmake
file(STRINGS ${DOXYFILE} number REGEX "^PROJECT_NUMBER *=")
string(REGEX REPLACE "^PROJECT_NUMBER *= *" "" number "${number}")
if(NOT number STREQUAL VERSION)
  message(FATAL_ERROR "Doxyfile gives PROJECT_NUMBER '${number}', the project is version ${VERSION}")
endif()
