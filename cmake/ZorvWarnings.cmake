# zorv_set_warnings(<target>): the project's warning set, errors when ZORV_WARNINGS_AS_ERRORS.
function(zorv_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<BOOL:${ZORV_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()

# zorv_set_test_warnings(<target>): the same for test programs. GCC 12 reports -Wrestrict
# falsely inside libstdc++ for "literal" + std::string, which tests use freely.
function(zorv_set_test_warnings target)
  zorv_set_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
