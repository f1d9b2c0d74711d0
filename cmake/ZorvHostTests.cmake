# Test sources written against POSIX calls that Windows lacks (a pseudo-terminal, signals,
# FIFOs, permission bits, error numbers injected as errno): on Windows they are not built, and
# each of their tests is registered with ctest as skipped with the reason, so that the suite
# still lists every test and says why it did not run there.

# zorv_skipped_tests(SOURCES <source>... REASON <text>): registers the tests of the sources
# (TEST, TEST_F, TEST_P) as skipped.
function(zorv_skipped_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "REASON" "SOURCES")
  foreach(source IN LISTS arg_SOURCES)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${source} text)
    string(REGEX MATCHALL "\nTEST(_F|_P)?\\([ \n]*[A-Za-z0-9_]+,[ \n]*[A-Za-z0-9_]+" tests "${text}")
    foreach(test IN LISTS tests)
      string(REGEX REPLACE "\nTEST(_F|_P)?\\([ \n]*([A-Za-z0-9_]+),[ \n]*([A-Za-z0-9_]+)" "\\2.\\3"
        name "${test}")
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped on this host: ${arg_REASON}")
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped on this host")
    endforeach()
  endforeach()
endfunction()

# zorv_posix_test_sources(<target> <source>... REASON <text>): adds the sources to the test
# program on POSIX hosts; on Windows registers their tests as skipped.
function(zorv_posix_test_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REASON" "")
  if(WIN32)
    zorv_skipped_tests(SOURCES ${arg_UNPARSED_ARGUMENTS} REASON "${arg_REASON}")
  else()
    target_sources(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# zorv_windows_test_timeout(<var> <seconds>): sets <var> to the PROPERTIES of
# gtest_discover_tests that give each test a time limit of <seconds> in the Windows build, and
# to nothing in the others. The Windows build's suites run under wine, where programs were
# seen to hang: there every test has a limit of a few times its length on two cores, so that a
# hang fails within minutes and names itself, and a slow machine never meets it. The other
# builds keep the limits they had (ctest's 1500 s where none is set): their slow presets
# (sanitizers, qemu-user) were not measured against shorter ones.
function(zorv_windows_test_timeout var seconds)
  if(WIN32)
    set(${var} PROPERTIES TIMEOUT ${seconds} PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()
