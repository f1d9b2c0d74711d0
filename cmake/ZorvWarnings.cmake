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
    # g++ 12 at -O1 (the test builds of some presets) takes the copy in a sum of std::string
    # temporaries, which the tests build their cases from, for one out of bounds.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND
       CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
    endif()
  endif()
endfunction()
