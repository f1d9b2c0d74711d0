# How the test programs are compiled, for the builds that only run them (CI's extra presets):
#
#   ZORV_TEST_PRECOMPILED_HEADERS  GoogleTest's header precompiled once, for all the test
#                                  targets, in place of being parsed again for every test
#                                  source;
#   ZORV_TEST_OPTIMIZATION         the optimisation of the test code (e.g. -O1) where it differs
#                                  from the libraries', which keep the build type's.
#
# Both change how long the tests take to build, not what they check: the libraries and
# programs under test are built as the build type says. They apply to the targets defined in
# the test folders (tests/ and each unit's tests/), and to GoogleTest built from its sources.
set(ZORV_TEST_OPTIMIZATION "" CACHE STRING "Optimisation flag for test code only (empty: as the build type)")
option(ZORV_TEST_PRECOMPILED_HEADERS "Precompile GoogleTest's header for each test target" OFF)

# zorv_tune_test_targets(): applies the two settings to the test targets of the whole project;
# called at the end of the top-level CMakeLists.txt, once every target exists.
function(zorv_tune_test_targets)
  if(NOT ZORV_TEST_OPTIMIZATION AND NOT ZORV_TEST_PRECOMPILED_HEADERS)
    return()
  endif()
  set(folders ${PROJECT_SOURCE_DIR})
  set(targets "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
    if(relative MATCHES "^(tests|[^/]+/tests)(/|$)" AND NOT relative MATCHES "^tests/powercut")
      get_property(here DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND targets ${here})
    endif()
  endwhile()
  if(ZORV_TEST_PRECOMPILED_HEADERS)
    # The target that owns the precompiled header, compiled as the test targets are: it sees
    # only GoogleTest's definitions, which every test target has too, so that the header fits
    # them all.
    set(empty ${PROJECT_BINARY_DIR}/zorv_test_pch.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// The precompiled GoogleTest header's own source.\n")
    endif()
    add_library(zorv_test_pch OBJECT ${empty})
    target_link_libraries(zorv_test_pch PRIVATE GTest::gtest)
    zorv_set_test_warnings(zorv_test_pch)
    target_precompile_headers(zorv_test_pch PRIVATE <gtest/gtest.h>)
    list(APPEND targets zorv_test_pch)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(ZORV_TEST_OPTIMIZATION)
      target_compile_options(${target} PRIVATE ${ZORV_TEST_OPTIMIZATION})
    endif()
    # Only targets that see GoogleTest's headers, through GoogleTest or the test support.
    get_target_property(links ${target} LINK_LIBRARIES)
    if(ZORV_TEST_PRECOMPILED_HEADERS AND NOT target STREQUAL "zorv_test_pch" AND
       links MATCHES "GTest::|zorv_test_support|zorv_fault_harness")
      target_precompile_headers(${target} REUSE_FROM zorv_test_pch)
    endif()
  endforeach()
  if(ZORV_TEST_OPTIMIZATION AND ZORV_GTEST_SOURCE_DIR)
    foreach(target gtest gtest_main)
      target_compile_options(${target} PRIVATE ${ZORV_TEST_OPTIMIZATION})
    endforeach()
  endif()
endfunction()
